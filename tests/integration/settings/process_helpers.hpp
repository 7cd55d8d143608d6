#pragma once
// Small helpers to run programs and isolated children from integration tests.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace vq::test {

// Starts argv[0] (searched in PATH) with the given stdin text; its stdout goes to out_fd
// when that is not -1. Answers the child's pid.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& stdin_text = "", int out_fd = -1) {
  int in[2];
  if (::pipe(in) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    ::dup2(null_fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (!stdin_text.empty()) (void)!::write(in[1], stdin_text.data(), stdin_text.size());
  ::close(in[1]);
  return pid;
}

inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Runs a program to its end and answers its standard output.
inline std::string run_capture(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = spawn(argv, "", out[1]);
  ::close(out[1]);
  std::string text = read_all(out[0]);
  ::close(out[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return text;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Runs body in a forked child (a fresh process for libraries that keep one connection per
// process) and answers what it wrote to the given descriptor.
inline std::string in_child(const std::function<void(int fd)>& body) {
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    body(out[1]);
    ::close(out[1]);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text = read_all(out[0]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

inline void write_text(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

}  // namespace vq::test
