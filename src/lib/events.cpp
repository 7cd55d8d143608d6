#include "lib/events.hpp"

#include <nlohmann/json.hpp>

namespace vq {

void emit_json(const EventSinkPtr& app, std::string_view event, std::string payload_json) {
  if (!app) return;
  try {
    app->emit(event, std::move(payload_json));
  } catch (...) {
  }
}

void emit_bool(const EventSinkPtr& app, std::string_view event, bool value) {
  emit_json(app, event, value ? "true" : "false");
}

void emit_text(const EventSinkPtr& app, std::string_view event, std::string_view text) {
  // A JSON string in the compact form of the rest of the program's payloads.
  emit_json(app, event,
            nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void emit_null(const EventSinkPtr& app, std::string_view event) { emit_json(app, event, "null"); }

}  // namespace vq
