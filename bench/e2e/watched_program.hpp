#pragma once
// The shipped program as a child whose standard output and error are pipes: every line is
// stamped when it arrives, so that a figure can end at the program's own log or trace line.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vq::test {

using Clock = std::chrono::steady_clock;

struct OutputLine {
  Clock::time_point at;
  bool from_stderr = false;
  std::string text;
};

class WatchedProgram {
 public:
  // Starts `path` with exactly `env`; check ok().
  WatchedProgram(const std::string& path, const std::vector<std::string>& env);
  ~WatchedProgram();  // never leaves the child running
  WatchedProgram(const WatchedProgram&) = delete;
  WatchedProgram& operator=(const WatchedProgram&) = delete;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Taken just before the process was created.
  Clock::time_point started_at() const { return started_at_; }

  // How many lines have arrived; a later wait_for can start from here.
  std::size_t mark() const;
  // The first line from index `from` on that matches, waiting up to `limit` for it.
  std::optional<OutputLine> wait_for(const std::function<bool(const OutputLine&)>& match, std::size_t from,
                                     std::chrono::milliseconds limit) const;
  // The whole output so far, for a report when something went wrong.
  std::string transcript() const;

  // SIGTERM, then SIGKILL if it does not end.
  void stop();

 private:
  void read_loop(int out_fd, int err_fd);

  pid_t pid_ = -1;
  Clock::time_point started_at_;
  Clock::time_point stopped_at_;
  std::atomic<bool> stopped_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<OutputLine> lines_;
  bool ended_ = false;
};

// Matchers for wait_for.
std::function<bool(const OutputLine&)> stdout_has(std::string needle);
std::function<bool(const OutputLine&)> stderr_has(std::string needle);

}  // namespace vq::test
