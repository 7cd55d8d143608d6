#pragma once
// Child processes read from /proc, and a WebKit web process ended the way a crash ends it.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vq::test {

// The kernel keeps 15 characters of a process's name.
inline constexpr std::string_view kWebProcessName = "WebKitWebProces";

struct ProcessStat {
  std::string name;
  char state = '?';
  pid_t parent = 0;
};

inline std::optional<ProcessStat> process_stat(pid_t pid) {
  std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat stat;
  stat.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  rest >> stat.state >> stat.parent;
  return stat;
}

// Processes whose parent is pid (not reaped by the caller, so only watched and signalled).
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto child = static_cast<pid_t>(std::stol(name));
    if (auto stat = process_stat(child); stat && stat->parent == pid) found.push_back(child);
  }
  return found;
}

// Ended: no such process any more, or one that only waits to be reaped.
inline bool process_gone(pid_t pid) {
  auto stat = process_stat(pid);
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

// Every thread of the process has stopped (SIGSTOP takes effect a moment after it is sent).
inline bool process_stopped(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task :
       std::filesystem::directory_iterator(std::filesystem::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::ifstream in(task.path() / "stat");
    std::string line;
    std::getline(in, line);
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') return false;
    any = true;
  }
  return any;
}

// The running children of pid with that name.
inline std::vector<pid_t> children_named(pid_t pid, std::string_view name) {
  std::vector<pid_t> found;
  for (pid_t child : children_of(pid))
    if (auto stat = process_stat(child); stat && stat->name == name && !process_gone(child)) found.push_back(child);
  return found;
}

inline bool catches_signal(pid_t pid, int signal) {
  std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / "status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

template <class Pred>
bool within(std::chrono::milliseconds limit, Pred pred) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// JavaScriptCore catches SIGSEGV for faults of its own code; a SIGSEGV that it did not cause
// it only answers by putting back the default action. After this the next SIGSEGV is fatal.
inline bool make_segv_fatal(pid_t pid) {
  if (!catches_signal(pid, SIGSEGV)) return true;
  ::kill(pid, SIGSEGV);
  return within(std::chrono::seconds(5), [&] { return !catches_signal(pid, SIGSEGV) || process_gone(pid); });
}

// Ends the process with SIGSEGV, as a crash does; answers whether it has ended.
inline bool crash_process(pid_t pid) {
  if (!make_segv_fatal(pid)) return false;
  ::kill(pid, SIGSEGV);
  return within(std::chrono::seconds(5), [&] { return process_gone(pid); });
}

}  // namespace vq::test
