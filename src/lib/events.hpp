#pragma once
// What the program's own code needs of the framework's application handle: emitting a
// named event with a JSON payload to every listener of the page. A failed emit is ignored.
// Also the events that the native side sends to the window, with their payloads.
#include <memory>
#include <string>
#include <string_view>

namespace vq {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // payload_json is a complete JSON text ("true", "\"text\"", "null", "{...}").
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

using EventSinkPtr = std::shared_ptr<EventSink>;

inline constexpr std::string_view kDictationStatus = "dictation-status";
inline constexpr std::string_view kDictationProcessing = "dictation-processing";
inline constexpr std::string_view kDictationError = "dictation-error";
inline constexpr std::string_view kTranscription = "transcription";
inline constexpr std::string_view kWordCountUpdated = "word-count-updated";
inline constexpr std::string_view kAuthExpired = "auth-expired";

// Failures of the transport are ignored: the dictation goes on whether the window hears it or not.
void emit_bool(const EventSinkPtr& app, std::string_view event, bool value);
void emit_text(const EventSinkPtr& app, std::string_view event, std::string_view text);
void emit_null(const EventSinkPtr& app, std::string_view event);
void emit_json(const EventSinkPtr& app, std::string_view event, std::string payload_json);

}  // namespace vq
