/*
 * Wraps an owned keyboard in a movable handle and types text through it. init_text_input opens the
 * X11 keyboard and prefixes any failure. type_text checks the text and the handle before handing
 * the text to the keyboard, and rewraps a keyboard error with the count of keys already sent. The
 * two-argument form passes a stop flag that is never set.
 */
#include "text_input/text_input.hpp"

#include "lib/log.hpp"
#include "platform/keystrokes/keyboard.hpp"
#include "platform/keystrokes/x11_keyboard.hpp"
#include "platform/unicode/unicode.hpp"

namespace vq::text_input {

TextInput::TextInput(std::unique_ptr<keystrokes::Keyboard> keyboard) : keyboard_(std::move(keyboard)) {}
TextInput::TextInput(TextInput&&) noexcept = default;
TextInput& TextInput::operator=(TextInput&&) noexcept = default;
TextInput::~TextInput() = default;

keystrokes::Keyboard& TextInput::keyboard() { return *keyboard_; }

Result<TextInput> init_text_input() {
  auto keyboard = keystrokes::open_x11_keyboard();
  if (!keyboard) return fail(fmt::format("Failed to initialize text input: {}", keyboard.error()));
  return TextInput(std::move(*keyboard));
}

keystrokes::TypeResult type_text(TextInput& input, std::string_view text, const std::atomic<bool>& stop) {
  using keystrokes::type_failed;
  if (text.empty()) return keystrokes::Typed{};
  VQ_INFO(log::kTextInput, "Typing {} characters", unicode::count_chars(text));
  // Checked here as well as in the keyboard so that no implementation ever sees it.
  if (text.find('\0') != std::string_view::npos)
    return type_failed(fmt::format("Failed to type text: {}", keystrokes::kNullByteError));
  // A moved-from TextInput holds no keyboard, so this check keeps keyboard() from dereferencing a
  // null pointer.
  if (!input.has_keyboard()) return type_failed("Failed to type text: no keyboard is open");
  auto typed = input.keyboard().type(text, stop);
  if (!typed) return type_failed(fmt::format("Failed to type text: {}", typed.error().text), typed.error().keys_sent);
  return typed;
}

keystrokes::TypeResult type_text(TextInput& input, std::string_view text) {
  static const std::atomic<bool> never{false};
  return type_text(input, text, never);
}

}  // namespace vq::text_input
