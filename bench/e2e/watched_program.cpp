/*
 * Starts a program with its stdin on /dev/null and its stdout and stderr on two pipes. A reader
 * thread splits that output into timestamped lines in a list guarded by mutex_. Callers take
 * mark() before an action and pass it to wait_for. wait_for scans only the lines added after that
 * mark and sleeps on arrived_ until a match, the deadline or the end of output. stop() ends the
 * process and starts a grace period, after which the reader quits even if helper processes still
 * hold the pipes; the destructor calls stop() before it joins the reader.
 */
#include "e2e/watched_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vq::test {

namespace {

// The pointers point into strings, which must outlive the result and must not be resized; the
// trailing nullptr ends the list as posix_spawn needs.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // Any nonzero result counts as ended: either the child was reaped, or waitpid failed, for
    // example because the child had been reaped before.
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

WatchedProgram::WatchedProgram(const std::string& path, const std::vector<std::string>& env) {
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the child, apart from the copies that dup2 puts on fds 1
  // and 2.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With stdin on /dev/null, any read by the program gets end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Its own process group: an interrupt of the benchmark must not reach it twice.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> argv{path};
  std::vector<std::string> vars = env;
  auto args = c_strings(argv);
  auto envp = c_strings(vars);
  // Taken just before the spawn, so the start-up figures include process creation.
  started_at_ = Clock::now();
  // On failure pid_ becomes -1, which makes stop() do nothing later.
  if (::posix_spawn(&pid_, path.c_str(), &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  // The parent closed its write ends above, so read sees end of file once the child and every
  // helper holding a copy have closed theirs; on a failed spawn the read ends are closed too and
  // no reader starts.
  if (pid_ <= 0) {
    ::close(out[0]);
    ::close(err[0]);
    return;
  }
  // From here the reader thread owns the read ends and closes them.
  reader_ = std::thread([this, o = out[0], e = err[0]] { read_loop(o, e); });
}

// Without stop() first, the reader could wait indefinitely on pipes that are still open, and the
// join would block.
WatchedProgram::~WatchedProgram() {
  stop();
  if (reader_.joinable()) reader_.join();
}

void WatchedProgram::read_loop(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string pending[2];
  int open_pipes = 2;
  char chunk[65536];
  // The program's helper processes inherit its output: once it has ended, they get a short
  // while to let go of the pipes.
  while (open_pipes > 0 && !(stopped_ && Clock::now() > stopped_at_ + std::chrono::seconds(2))) {
    // The 100 ms timeout lets the loop recheck the grace period while no output arrives.
    if (::poll(fds, 2, 100) <= 0) continue;
    // All lines read in this poll round share this timestamp.
    auto now = Clock::now();
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      // End of file or a read error closes only that one pipe.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;  // poll skips it from now on
        --open_pipes;
        continue;
      }
      pending[i].append(chunk, static_cast<std::size_t>(n));
      std::lock_guard lock(mutex_);
      // Text after the last newline stays in pending until the rest of the line arrives; a final
      // line without a newline is never recorded.
      for (auto end = pending[i].find('\n'); end != std::string::npos; end = pending[i].find('\n')) {
        // i == 1 is the stderr pipe.
        lines_.push_back({now, i == 1, pending[i].substr(0, end)});
        pending[i].erase(0, end + 1);
      }
      arrived_.notify_all();
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);
  std::lock_guard lock(mutex_);
  // Setting ended_ lets waiters return at once instead of waiting out their deadline.
  ended_ = true;
  arrived_.notify_all();
}

// Returns the index the next line will get; passing it to wait_for skips all older output.
std::size_t WatchedProgram::mark() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::optional<OutputLine> WatchedProgram::wait_for(const std::function<bool(const OutputLine&)>& match,
                                                   std::size_t from, std::chrono::milliseconds limit) const {
  auto deadline = Clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (std::size_t next = from;;) {
    for (; next < lines_.size(); ++next)
      if (match(lines_[next])) return lines_[next];
    if (ended_) return std::nullopt;
    // A timeout ends the wait only when no new line came in; lines that arrived right at the
    // deadline still get one more scan.
    if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && next == lines_.size()) return std::nullopt;
  }
}

std::string WatchedProgram::transcript() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& line : lines_) text += (line.from_stderr ? "err| " : "out| ") + line.text + "\n";
  return text;
}

// Because pid_ is -1 after the first call, a second call does nothing.
void WatchedProgram::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // SIGTERM comes first, with 10 s to exit; after that, SIGKILL and a blocking waitpid reap the
  // process.
  if (!ended_within(pid_, std::chrono::seconds(10))) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  // Starts the reader's 2 s grace period for helper processes that still hold the pipes.
  stopped_at_ = Clock::now();
  stopped_ = true;
}

// Matches a substring on stdout lines only; stderr_has does the same for stderr lines.
std::function<bool(const OutputLine&)> stdout_has(std::string needle) {
  return [needle = std::move(needle)](const OutputLine& line) {
    return !line.from_stderr && line.text.find(needle) != std::string::npos;
  };
}

std::function<bool(const OutputLine&)> stderr_has(std::string needle) {
  return [needle = std::move(needle)](const OutputLine& line) {
    return line.from_stderr && line.text.find(needle) != std::string::npos;
  };
}

}  // namespace vq::test
