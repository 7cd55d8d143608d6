/*
 * Keeps one process-wide registry holding an spdlog logger (stdout from the start, file sinks
 * added later) beside a token-keyed map of callback sinks. write() checks the level first, copies
 * the callbacks under the registry mutex, then logs the formatted line through spdlog and hands
 * the raw record to each copied callback outside the lock. Capture is one such callback that
 * stores records until it is destroyed.
 */
#include "lib/log.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

namespace vq::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<int, SinkFn> sinks;
  // Tokens start at 1 and only grow, so a removed token is not handed out again.
  int next_token = 1;
  std::shared_ptr<spdlog::sinks::stdout_sink_mt> stdout_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  std::shared_ptr<spdlog::logger> logger;
  bool stdout_on = true;

  Registry() {
    stdout_sink->set_pattern("%v");
    logger = std::make_shared<spdlog::logger>("velquorai", spdlog::sinks_init_list{stdout_sink});
    logger->set_level(spdlog::level::trace);
    // Trace is the lowest level, so every line is flushed as soon as it is logged.
    logger->flush_on(spdlog::level::trace);
  }
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: threads may log during exit
  return *r;
}

// An atomic int, so enabled() can check the threshold on any thread without taking the registry
// lock.
std::atomic<int> g_max_level{static_cast<int>(Level::info)};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::error: return spdlog::level::err;
    case Level::warn: return spdlog::level::warn;
    case Level::info: return spdlog::level::info;
    case Level::debug: return spdlog::level::debug;
    case Level::trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "INFO";
}

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level)); }

// Lower numbers are more severe: with the default info (3), error (1) and warn (2) pass while
// debug (4) is dropped.
bool enabled(Level level) { return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed); }

std::string format_line(const Record& r) {
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &tm);
  return fmt::format("{}[{}][{}:{}][{}] {}", stamp, r.target, r.file, r.line, level_name(r.level), r.message);
}

void write(Level level, std::string_view target, const char* file, int line, std::string message) {
  if (!enabled(level)) return;
  Record record{level, std::string(target), file ? file : "", line, std::move(message)};
  auto& reg = registry();
  // Callbacks run after the lock is released, so a callback may add or remove sinks; one removed
  // meanwhile may still get this record.
  std::vector<SinkFn> sinks;
  {
    std::lock_guard lock(reg.mutex);
    for (auto& [token, sink] : reg.sinks) sinks.push_back(sink);
  }
  reg.logger->log(to_spdlog(level), "{}", format_line(record));
  for (auto& sink : sinks) sink(record);
}

void set_stdout_enabled(bool on) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (on == reg.stdout_on) return;
  reg.stdout_on = on;
  // Stdout is silenced by setting its spdlog level to off rather than removing it from the logger.
  reg.stdout_sink->set_level(on ? spdlog::level::trace : spdlog::level::off);
}

std::string add_file_sink(const std::string& path) {
  try {
    // The records hold dictated text: the folder and every file in it are the user's alone.
    const auto folder = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(folder);
    // The folder's mode becomes 0700, and after_open sets each file spdlog opens to 0600.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    spdlog::file_event_handlers handlers;
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) { ::fchmod(::fileno(file), 0600); };
    // Rotates at 40 MiB and keeps two older files; false means no rotation when the sink first
    // opens.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, 40 * 1024 * 1024, 2, false, handlers);
    sink->set_pattern("%v");
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.logger->sinks().push_back(sink);
    return {};
  } catch (const std::exception& e) {
    // An empty string means success; any failure comes back as the exception's text.
    return e.what();
  }
}

int add_sink(SinkFn sink) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  int token = reg.next_token++;
  reg.sinks.emplace(token, std::move(sink));
  return token;
}

void remove_sink(int token) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.sinks.erase(token);
}

Capture::Capture() {
  // The lambda captures this, so the destructor removes the sink before the members it touches are
  // destroyed.
  token_ = add_sink([this](const Record& r) {
    std::lock_guard lock(mutex_);
    records_.push_back(r);
  });
}

Capture::~Capture() { remove_sink(token_); }

std::vector<Record> Capture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> Capture::messages(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& r : records_)
    if (target.empty() || r.target == target) out.push_back(r.message);
  return out;
}

bool Capture::contains(std::string_view message) const {
  std::lock_guard lock(mutex_);
  for (auto& r : records_)
    if (r.message == message) return true;
  return false;
}

void Capture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace vq::log
