/*
 * Sends named events with JSON payloads to the window. A null handle sends nothing, and any
 * exception from emit is swallowed, so an event that fails never interrupts the caller.
 */
#include "dictation/events.hpp"

#include "platform/json/json.hpp"

namespace vq::dictation {

void emit_json(const AppHandle& app, std::string_view event, std::string payload_json) {
  if (!app) return;
  try {
    app->emit(event, std::move(payload_json));
  } catch (...) {
  }
}

void emit_bool(const AppHandle& app, std::string_view event, bool value) {
  emit_json(app, event, value ? "true" : "false");
}

void emit_text(const AppHandle& app, std::string_view event, std::string_view text) {
  // The text is sent as a quoted JSON string literal.
  emit_json(app, event, json::quote(text));
}

void emit_null(const AppHandle& app, std::string_view event) { emit_json(app, event, "null"); }

}  // namespace vq::dictation
