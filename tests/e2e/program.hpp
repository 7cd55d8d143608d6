#pragma once
// The real program as a child process, in a sandbox of its own: fresh HOME and XDG folders,
// a private D-Bus session (no keyring, so nothing stored by other tests leaks in) and the
// shared X and sound servers of the test environment.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vq::test {

using namespace std::chrono_literals;

// One line of the program's log as it writes it: [date][time][target][source:line][LEVEL] text
struct LogRecord {
  std::string target;
  std::string source;
  std::string level;
  std::string message;
};

std::vector<LogRecord> parse_log(const std::string& text);
std::string read_file(const std::filesystem::path& path);

// How the child ended: an exit code or a signal.
struct Ending {
  bool exited = false;
  int code = -1;
  int signal = 0;
  bool clean() const { return exited && code == 0; }
  std::string describe() const;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / "home" / ".local" / "share"; }
  std::filesystem::path config_json() const { return data_home() / "VelquorAI" / "config.json"; }
  std::filesystem::path log_file() const { return data_home() / "ai.velquor.app" / "logs" / "VelquorAI.log"; }
  const std::string& bus_address() const { return bus_address_; }

  void write_config(const std::string& text) const;
  // An unlocked keyring on the sandbox's bus, and a secret stored in it as the program stores
  // its own; false when either did not work.
  bool start_keyring() const;
  bool store_secret(const std::string& name, const std::string& value) const;
  // Variables for the program: the sandbox folders, the private bus, the shared X display
  // and sound server. `overrides` replace or add entries; an empty value removes one.
  std::vector<std::string> environment(const std::map<std::string, std::string>& overrides = {}) const;
  // Keeps the folder after the test (for a failed test, or on request).
  void keep() { keep_ = true; }

 private:
  std::filesystem::path root_;
  std::string bus_address_;
  pid_t bus_pid_ = -1;
  bool keep_ = false;
};

class Program {
 public:
  // `name` names its output files in the sandbox's folder, for a second program beside the first.
  Program(const Sandbox& sandbox, const std::map<std::string, std::string>& env_overrides = {},
          const std::string& name = "program");
  ~Program();  // never leaves the child running
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  std::vector<LogRecord> records() const { return parse_log(out()); }

  // Waits until a log record matches (true) or the deadline passes or the program ends (false).
  bool wait_for_record(const std::function<bool(const LogRecord&)>& match, std::chrono::milliseconds limit = 30s);
  // Waits until set-up has finished: the hotkey step writes the last record of set-up.
  bool wait_until_set_up(std::chrono::milliseconds limit = 30s);
  // The ending once the child has ended within the limit.
  std::optional<Ending> wait_for_end(std::chrono::milliseconds limit);
  bool running();
  // SIGTERM, then SIGKILL if it does not end.
  void stop();

 private:
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  pid_t pid_ = -1;
  std::optional<Ending> ending_;
};

// Stops the program and lets go of both; for a failed test the sandbox's folder is kept and
// the program's output shown first.
void end_run(std::unique_ptr<Program>& program, std::unique_ptr<Sandbox>& sandbox, bool failed);

// Polls `ready` every 50 ms until it answers true or the limit passes.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s);

// Runs a helper command to its end with the given environment; answers its exit code (-1 when
// it could not run).
int run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env);
// A helper program that runs beside the test (a system tray, ...) until it goes out of scope.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~Background();  // SIGTERM, and waits for its end
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The same, answering what it wrote to standard output (nothing when it failed).
std::optional<std::string> command_output(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                          const std::filesystem::path& scratch_file);

}  // namespace vq::test
