#pragma once
// The events that the native side sends to the window, with their payloads.
#include <string>
#include <string_view>

#include "lib/events.hpp"

namespace vq::dictation {

inline constexpr std::string_view kDictationStatus = "dictation-status";
inline constexpr std::string_view kDictationProcessing = "dictation-processing";
inline constexpr std::string_view kDictationError = "dictation-error";
inline constexpr std::string_view kTranscription = "transcription";
inline constexpr std::string_view kWordCountUpdated = "word-count-updated";
inline constexpr std::string_view kAuthExpired = "auth-expired";

inline constexpr std::string_view kNoSpeech = "No speech detected. Try speaking louder or closer to the mic.";
inline constexpr std::string_view kNotConfigured = "Not configured: log in or enter your Groq API key.";

// Failures of the transport are ignored: the dictation goes on whether the window hears it or not.
void emit_bool(const AppHandle& app, std::string_view event, bool value);
void emit_text(const AppHandle& app, std::string_view event, std::string_view text);
void emit_null(const AppHandle& app, std::string_view event);
void emit_json(const AppHandle& app, std::string_view event, std::string payload_json);

}  // namespace vq::dictation
