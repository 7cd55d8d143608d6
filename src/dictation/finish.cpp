#include "dictation/finish.hpp"

#include <fmt/format.h>

#include <thread>

#include "dictation/events.hpp"
#include "dictation/word_counter.hpp"
#include "lib/trace.hpp"

namespace vq::dictation {

using namespace std::chrono_literals;

void record_words(const DictationGroups& state, const EventSinkPtr& app, const std::string& text) {
  auto words = count_words(text);
  if (words == 0) return;
  auto counter = state.word_counter.lock();
  // After "Quit" a dictation still under way counts nothing (checked under the lock the quit
  // path takes after it sets the flag).
  if (state.quitting.load()) return;
  add_words(*counter, static_cast<std::uint32_t>(words));
  // Emitted before the lock is released so the window receives the counts in order.
  emit_json(app, kWordCountUpdated, serialize_word_count(WordCount{counter->count, counter->month}));
}

namespace {

// A key that went down during the typing may have cost part of the text. Typing it again would
// double what arrived, so the window points the user to the whole text instead.
void warn_if_keys_pressed(const EventSinkPtr& app, const keystrokes::Typed& typed) {
  if (typed.keys_pressed) emit_text(app, kDictationError, kKeysPressedWhileTyping);
}

}  // namespace

void type_with_retry(const DictationGroups& state, const EventSinkPtr& app, const std::string& text,
                     std::chrono::steady_clock::time_point pause_from) {
  if (text.empty()) return;
  std::this_thread::sleep_until(pause_from + 50ms);
  auto recording = state.recording.lock();
  // After "Quit" nothing more is typed (checked under the lock the quit path takes). A typing
  // under way watches the flag too and ends early, so that "Quit" never waits for a busy window.
  if (state.quitting.load()) return;
  auto typed = text_input::type_text(recording->text_input, text, state.quitting);
  if (typed) {
    warn_if_keys_pressed(app, *typed);
    return;
  }
  if (state.quitting.load()) return;
  trace("Type text FAILED (attempt 1): {}", typed.error().text);
  // Keys that went out may still be read by the window (a busy one reads late), and typing the
  // whole text again would then make it arrive twice: only a typing that sent nothing is retried.
  if (!typed.error().keys_sent) {
    recording.unlock();
    std::this_thread::sleep_for(100ms);
    recording = state.recording.lock();
    if (state.quitting.load()) return;
    typed = text_input::type_text(recording->text_input, text, state.quitting);
    if (typed) {
      warn_if_keys_pressed(app, *typed);
      return;
    }
    if (state.quitting.load()) return;
    trace("Type text FAILED (attempt 2): {}", typed.error().text);
  }
  emit_text(app, kDictationError,
            fmt::format("Failed to type text: {}. Transcription: \"{}\"", typed.error().text, text));
}

}  // namespace vq::dictation
