#pragma once
// The program under WebKitWebDriver in throw-away per-user folders with a session bus and an
// unlocked keyring of its own, so that no run sees what an earlier run stored. The X server
// and the sound server are the test environment's.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/webdriver_client.hpp"
#include "lib/result.hpp"
#include "support/child_processes.hpp"

namespace vq::test {

class DrivenProgram {
 public:
  DrivenProgram() = default;
  DrivenProgram(const DrivenProgram&) = delete;
  DrivenProgram& operator=(const DrivenProgram&) = delete;
  ~DrivenProgram();

  // Why the environment cannot drive the program, or empty.
  static std::string missing_component();

  // Starts the bus, the keyring, the driver and a session with the program; a program that
  // does not allow automation leaves the session request unanswered until the time is up.
  vq::Status start(const std::string& binary, int session_timeout_seconds = 60);
  // Starts the program here with its inspector port open and the driver attached to it. A
  // session that ends (WebKit ends it when the page's web process crashes) leaves the program
  // running, and reconnect() opens a new one on it.
  vq::Status start_attached(const std::string& binary);
  // Opens a new session on the program started by start_attached.
  vq::Status reconnect(int timeout_seconds = 30);
  // Whether the driver has a program running (started, whether or not it took the session).
  bool program_running() const;
  // The program's process id while it runs, or -1.
  pid_t program_pid() const;
  // Ends the session and waits until its program has ended; the folders stay.
  vq::Status end_session();
  // Ends the session and its program, then opens a new one: the same folders, bus and keyring,
  // as a user starting the program again.
  vq::Status restart(const std::string& binary, int session_timeout_seconds = 60);
  // Ends the session and everything started here.
  void stop();

  WebDriverClient& driver() { return *driver_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path config_file() const;
  std::filesystem::path log_file() const;
  // The driver's log in full; it carries the program's standard output and error.
  std::filesystem::path output_file() const { return folder_ / "driver.log"; }
  std::string bus_address() const;
  // The secret the program stored in its keyring under that name, or an error.
  vq::Result<std::string> keyring_lookup(const std::string& name) const;
  // Runs a command with the program's environment and answers its output.
  std::string run(const std::vector<std::string>& argv) const;
  // The driver's log, which carries the program's own output too.
  std::string log_tail(std::size_t bytes = 4000) const;

 private:
  // Folders, environment, bus, keyring and the driver with these arguments.
  vq::Status prepare(const std::vector<std::string>& driver_args);
  pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& out,
              const std::filesystem::path& in = "/dev/null", const std::vector<std::string>& extra_env = {}) const;
  std::filesystem::path folder_;
  std::vector<std::string> env_;
  pid_t bus_ = -1;
  pid_t driver_pid_ = -1;
  pid_t attached_ = -1;  // the program, when started here
  std::unique_ptr<WebDriverClient> driver_;
};

}  // namespace vq::test
