#pragma once
// The logging facility: levels error, warn and info, a target per source unit and the
// source location of the statement. Records go to every installed sink (stdout by default;
// the logging plugin adds the log file; tests add a capturing sink).
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vq::log {

enum class Level { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string target;
  std::string file;  // relative to the source tree, e.g. "src/audio/audio_recorder.cpp"
  int line = 0;
  std::string message;
};

// The application's own target: the commands and flows that tie the subsystems together
// write here, whichever folder they live in.
inline constexpr std::string_view kApp = "velquorai_lib";
inline constexpr std::string_view kAudio = "velquorai_lib::audio";
inline constexpr std::string_view kWhisper = "velquorai_lib::whisper";
inline constexpr std::string_view kHotkey = "velquorai_lib::hotkey";
inline constexpr std::string_view kTextInput = "velquorai_lib::text_input";

// Records above this level are dropped before they are formatted. Default: info.
void set_max_level(Level level);
bool enabled(Level level);

void write(Level level, std::string_view target, const char* file, int line, std::string message);

// The text form used for stdout and the log file: "[date][time][target][LEVEL] message".
std::string format_line(const Record& record);

// Standard output is a sink from the start; the log file is added by the logging plugin.
void set_stdout_enabled(bool on);
// Adds a file sink (the folder is created). Answers an error text when the file cannot be opened.
std::string add_file_sink(const std::string& path);

using SinkFn = std::function<void(const Record&)>;
// Returns a token; the sink stays installed until remove_sink(token).
int add_sink(SinkFn sink);
void remove_sink(int token);

// A sink that keeps every record, for tests. Installs itself on construction.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Record> records() const;
  // Messages of the records with this target (all targets when empty), in order.
  std::vector<std::string> messages(std::string_view target = {}) const;
  bool contains(std::string_view message) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  int token_;
};

}  // namespace vq::log

#define VQ_LOG_AT(level, target, ...)                                                                               \
  do {                                                                                                              \
    if (::vq::log::enabled(level)) ::vq::log::write(level, target, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__)); \
  } while (0)

#define VQ_ERROR(target, ...) VQ_LOG_AT(::vq::log::Level::error, target, __VA_ARGS__)
#define VQ_WARN(target, ...) VQ_LOG_AT(::vq::log::Level::warn, target, __VA_ARGS__)
#define VQ_INFO(target, ...) VQ_LOG_AT(::vq::log::Level::info, target, __VA_ARGS__)
