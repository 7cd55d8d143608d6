#pragma once
// A sound server of the test's own, started by scripts/sound-server.sh exactly as the shared
// one of scripts/test-env.sh, in a folder of its own: a test may kill and restart it without
// disturbing the tests that use the shared server. Its address is in address(); a test points
// its process (PULSE_SERVER) or a child at it. Needs the path of the script as
// VQ_SOUND_SERVER_SCRIPT.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace vq::test {

class OwnSoundServer {
 public:
  OwnSoundServer() : dir_(std::filesystem::temp_directory_path() / ("velquor-sound-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  }
  ~OwnSoundServer() {
    script("stop");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  OwnSoundServer(const OwnSoundServer&) = delete;
  OwnSoundServer& operator=(const OwnSoundServer&) = delete;

  // Starts the server (again, after a kill); options as the script takes them, for example
  // "--no-microphone" or "--second-microphone". Answers whether it answers.
  bool start(const std::string& options = {}) {
    const std::string out = script("start " + options);
    pid_ = static_cast<pid_t>(std::atol(out.c_str()));
    return pid_ > 0;
  }

  // Kills the server by its pid, as a crash would, and waits until it is gone.
  void kill_server() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    for (int i = 0; i < 500 && running(pid_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  pid_t pid() const { return pid_; }
  std::string address() const { return "unix:" + (dir_ / "pulse" / "native").string(); }

  // Runs pactl on this server; answers what it printed.
  std::string pactl(const std::string& args) const { return run("PULSE_SERVER='" + address() + "' pactl " + args); }

  // Moves the recording stream of the application named `application` to `source`, as the
  // server does on its own when the device under it goes away. Answers whether it was moved.
  bool move_source_output(const std::string& application, const std::string& source) const {
    const auto outputs = nlohmann::json::parse(pactl("-f json list source-outputs"), nullptr, false);
    if (!outputs.is_array()) return false;
    for (const auto& output : outputs) {
      const auto properties = output.value("properties", nlohmann::json::object());
      if (properties.value("application.name", "") != application) continue;
      const std::string index = std::to_string(output.value("index", -1));
      return std::system(("PULSE_SERVER='" + address() + "' pactl move-source-output " + index + " '" + source + "'")
                             .c_str()) == 0;
    }
    return false;
  }

 private:
  // Alive and not a zombie waiting to be reaped.
  static bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }

  std::string script(const std::string& args) const {
    return run("XDG_RUNTIME_DIR='" + dir_.string() + "' '" + std::string(VQ_SOUND_SERVER_SCRIPT) + "' " + args);
  }

  static std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      ::pclose(pipe);
    }
    return out;
  }

  std::filesystem::path dir_;
  pid_t pid_ = 0;
};

}  // namespace vq::test
