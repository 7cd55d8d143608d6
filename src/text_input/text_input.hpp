#pragma once
// Types finished text into the focused application as synthetic keystrokes.
#include <atomic>
#include <memory>
#include <string_view>

#include "lib/result.hpp"
#include "platform/keystrokes/keyboard.hpp"

namespace vq::text_input {

class TextInput {
 public:
  explicit TextInput(std::unique_ptr<keystrokes::Keyboard> keyboard);
  TextInput(TextInput&&) noexcept;
  TextInput& operator=(TextInput&&) noexcept;
  ~TextInput();
  // False only for a moved-from handle.
  bool has_keyboard() const { return keyboard_ != nullptr; }
  keystrokes::Keyboard& keyboard();

 private:
  std::unique_ptr<keystrokes::Keyboard> keyboard_;
};

// The X11 keyboard of the user's display; "Failed to initialize text input: {}" on failure.
Result<TextInput> init_text_input();
// "Failed to type text: {}" on failure, saying whether keys had gone out by then; an empty text
// succeeds at once. Once `stop` is set the typing ends early with an error.
keystrokes::TypeResult type_text(TextInput& input, std::string_view text, const std::atomic<bool>& stop);
// The same, never ended early.
keystrokes::TypeResult type_text(TextInput& input, std::string_view text);

}  // namespace vq::text_input
