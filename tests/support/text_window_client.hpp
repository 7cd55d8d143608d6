#pragma once
// Starts a typing target window program (text_window.cpp, bare_text_window.cpp) and talks to
// it over its stdin/stdout.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace vq::test {

class TextWindow {
 public:
  // Starts the window and waits until it holds the keyboard focus; error() says why not.
  explicit TextWindow(const std::string& program, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    signal(SIGPIPE, SIG_IGN);  // a window that died must fail a check, not end the process
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    if (rc != 0) {
      pid_ = -1;
      error_ = "cannot start " + program;
      return;
    }
    auto line = read_line(timeout);
    if (!line || *line != "ready") error_ = "the text window did not get the keyboard focus";
  }

  ~TextWindow() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      resume();
      // Closing its input ends it; only a hung window is killed.
      for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) close(out_);
  }
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The field's content, or nullopt when the window does not answer.
  std::optional<std::string> text(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return ask("text\n", timeout);
  }

  // The characters of the key presses the window received since the last clear(), as a
  // terminal would read them: what reached the application beyond what the field shows.
  std::optional<std::string> keys(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return ask("keys\n", timeout);
  }

  // How many of those key presses came with Ctrl held, or nullopt when the window does not answer.
  std::optional<unsigned long> ctrl_keys(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (!send("ctrl-keys\n")) return std::nullopt;
    auto line = read_line(timeout);
    if (!line) return std::nullopt;
    return std::stoul(*line);
  }

  // Stops the window's process and lets it go on: meanwhile it reads nothing, as a busy
  // application does. Ask nothing of a suspended window.
  void suspend() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  void resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }

  bool clear(std::chrono::milliseconds timeout = std::chrono::seconds(5)) { return command_ok("clear\n", timeout); }

  // Takes the keyboard focus back (another window took it).
  bool focus(std::chrono::milliseconds timeout = std::chrono::seconds(5)) { return command_ok("focus\n", timeout); }

  // Asks until the field holds `expected` or stops changing for `quiet`; answers the last content.
  std::string wait_for(const std::string& expected, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::chrono::milliseconds quiet = std::chrono::milliseconds(1500)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last;
    auto changed = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      auto now_text = text();
      if (!now_text) break;
      if (*now_text == expected) return *now_text;
      if (*now_text != last) {
        last = *now_text;
        changed = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - changed > quiet) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return last;
  }

 private:
  bool command_ok(const std::string& command, std::chrono::milliseconds timeout) {
    if (!send(command)) return false;
    auto line = read_line(timeout);
    return line && *line == "ok";
  }

  std::optional<std::string> ask(const std::string& command, std::chrono::milliseconds timeout) {
    if (!send(command)) return std::nullopt;
    auto size = read_line(timeout);
    if (!size) return std::nullopt;
    return read_bytes(std::stoul(*size), timeout);
  }

  bool send(const std::string& command) {
    return in_ >= 0 && write(in_, command.data(), command.size()) == static_cast<ssize_t>(command.size());
  }

  bool fill(std::chrono::milliseconds timeout) {
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    for (;;) {
      auto end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      if (out_ < 0 || !fill(timeout)) return std::nullopt;
    }
  }

  std::optional<std::string> read_bytes(std::size_t count, std::chrono::milliseconds timeout) {
    while (pending_.size() < count)
      if (!fill(timeout)) return std::nullopt;
    std::string bytes = pending_.substr(0, count);
    pending_.erase(0, count);
    return bytes;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  std::string error_;
};

}  // namespace vq::test
