/*
 * Starts and watches child processes for end-to-end tests. Every child goes through spawn, which
 * reads stdin from /dev/null, sends stdout and stderr to files and gives the child its own process
 * group; run_command, command_output, Background, Sandbox and Program build on it. A Sandbox makes
 * a temporary root with a home folder, XDG folders and a private dbus-daemon, and its
 * environment() is the variable set the test's children are given. A Program runs the built
 * program in that environment with its output files under the sandbox root, and tests poll it
 * through eventually-based waits. end_run stops the program before the sandbox goes away.
 */
#include "e2e/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vq::test {

namespace fs = std::filesystem;

namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The pointers point into the strings, so the vector must not change while they are used; the
// trailing null ends the argv or envp array.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts argv[0] (looked up in PATH) with the environment and stdout/stderr going to files
// (an empty path: /dev/null).
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& out, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Files are created owner-only and truncated, so each run starts with empty output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Its own process group, so that a signal for the test run does not reach it twice.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // A group id of 0 makes the child the leader of a new group numbered by its own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  auto args = c_strings(argv);
  auto vars = c_strings(env);
  pid_t pid = -1;
  // posix_spawnp answers an error number rather than setting errno; args and vars outlive the call
  // because they are locals here.
  int error = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return error == 0 ? pid : -1;
}

// When the status is neither an exit nor a signal, the fields keep their defaults and describe()
// gives "unknown ending".
Ending ending_of(int status) {
  Ending e;
  if (WIFEXITED(status)) {
    e.exited = true;
    e.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.signal = WTERMSIG(status);
  }
  return e;
}

bool socket_accepts(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than sun_path, so the zeroed struct keeps a terminating byte.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  // connect only succeeds once the daemon is listening, which makes this a readiness test.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

void terminate(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // 200 polls of 50 ms give the process 10 s to end before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

std::string Ending::describe() const {
  if (exited) return "exit code " + std::to_string(code);
  // A signal of 0 means the process was not ended by a signal.
  if (signal) return std::string("signal ") + ::strsignal(signal);
  return "unknown ending";
}

std::vector<LogRecord> parse_log(const std::string& text) {
  // Needs five bracketed fields, then an upper-case level and the message; for
  // "[a][b][net][client.cpp:42][INFO] hi" it gives {"net", "client.cpp", "INFO", "hi"}, dropping
  // the first two fields and the ":42". Lines that do not match are skipped.
  static const std::regex line(R"(^\[[^\]]*\]\[[^\]]*\]\[([^\]]*)\]\[([^\]:]*)(?::\d+)?\]\[([A-Z]+)\] (.*)$)");
  std::vector<LogRecord> records;
  std::istringstream in(text);
  std::string l;
  std::smatch m;
  while (std::getline(in, l))
    if (std::regex_match(l, m, line)) records.push_back({m[1], m[2], m[3], m[4]});
  return records;
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ready is tried before the deadline check, so it runs at least once even with a zero limit; the
// wait can overshoot by one 50 ms sleep.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

int run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  pid_t pid = spawn(argv, env, {}, {});
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A process ended by a signal also answers -1, the same as a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Background::Background(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : pid_(spawn(argv, env, {}, {})) {}

// Waits for the child with no time limit after SIGTERM.
Background::~Background() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::optional<std::string> command_output(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                          const fs::path& scratch_file) {
  // Only stdout goes to the scratch file; stderr is discarded, and the file is removed whether or
  // not the command succeeded.
  pid_t pid = spawn(argv, env, scratch_file, {});
  if (pid < 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string text = read_file(scratch_file);
  std::error_code ignored;
  fs::remove(scratch_file, ignored);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// --- Sandbox ---

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "vq-e2e.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  root_ = pattern;
  for (const char* sub : {"home/.local/share", "home/.config", "home/.cache", "run"})
    fs::create_directories(root_ / sub);
  // Owner-only access, which XDG runtime folders require.
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);

  // A private session bus: the tray's menu is exported there and nothing else runs on it.
  fs::path socket = root_ / "bus";
  std::ofstream(root_ / "bus.conf")
      << "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" << socket.string()
      << "</listen>\n  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
  // The bus daemon gets PATH and nothing else.
  std::vector<std::string> env{"PATH=" + env_or_empty("PATH")};
  bus_pid_ = spawn({"dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(), "--nofork", "--nopidfile"}, env,
                   {}, root_ / "bus.err");
  // If the daemon fails or its socket does not accept within 10 s, bus_address_ stays empty;
  // start_keyring then fails and children get an empty DBUS_SESSION_BUS_ADDRESS.
  if (bus_pid_ > 0 && eventually([&] { return socket_accepts(socket); }, 10s))
    bus_address_ = "unix:path=" + socket.string();
}

Sandbox::~Sandbox() {
  terminate(bus_pid_);
  std::error_code ignored;
  if (!keep_ && env_or_empty("VQ_E2E_KEEP").empty()) fs::remove_all(root_, ignored);
}

void Sandbox::write_config(const std::string& text) const {
  fs::create_directories(config_json().parent_path());
  std::ofstream(config_json(), std::ios::binary) << text;
}

bool Sandbox::start_keyring() const {
  // The password is piped to the daemon's stdin to unlock the keyring.
  return !bus_address_.empty() &&
         run_command({"sh", "-c", "printf testpass | gnome-keyring-daemon --unlock --components=secrets"},
                     environment()) == 0;
}

bool Sandbox::store_secret(const std::string& name, const std::string& value) const {
  // A keyring daemon just started may not own its bus name yet on a loaded machine.
  return eventually([&] {
    // The script takes name as $0 and value as $1, so neither is parsed by the shell, and printf
    // %s adds no newline to the stored value.
    return run_command(
               {"sh", "-c",
                "printf %s \"$1\" | secret-tool store --label=VelquorAI xdg:schema ai.velquor.VelquorAI key \"$0\"",
                name, value},
               environment()) == 0;
  });
}

// Only the listed variables pass through from the test's environment; all others are dropped.
std::vector<std::string> Sandbox::environment(const std::map<std::string, std::string>& overrides) const {
  std::map<std::string, std::string> vars;
  // The sanitizer options carry the suppressions of a sanitizer build into the program.
  for (const char* name : {"PATH", "DISPLAY", "XAUTHORITY", "LANG", "LC_ALL", "TZ", "LD_LIBRARY_PATH", "ASAN_OPTIONS",
                           "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) vars[name] = value;
  fs::path home = root_ / "home";
  vars["HOME"] = home.string();
  vars["XDG_DATA_HOME"] = data_home().string();
  vars["XDG_CONFIG_HOME"] = (home / ".config").string();
  vars["XDG_CACHE_HOME"] = (home / ".cache").string();
  vars["XDG_RUNTIME_DIR"] = (root_ / "run").string();
  vars["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
  // The runtime folder is the sandbox's own, so the shared sound server is named directly.
  if (auto server = env_or_empty("PULSE_SERVER"); !server.empty())
    vars["PULSE_SERVER"] = server;
  else if (auto runtime = env_or_empty("XDG_RUNTIME_DIR"); !runtime.empty())
    vars["PULSE_SERVER"] = "unix:" + (fs::path(runtime) / "pulse" / "native").string();
  for (const auto& [name, value] : overrides) {
    // An empty override removes the variable, so no variable can be set to an empty value this
    // way.
    if (value.empty())
      vars.erase(name);
    else
      vars[name] = value;
  }
  std::vector<std::string> env;
  // The map yields the variables sorted by name.
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

// --- Program ---

Program::Program(const Sandbox& sandbox, const std::map<std::string, std::string>& env_overrides,
                 const std::string& name)
    : out_path_(sandbox.root() / (name + ".out")), err_path_(sandbox.root() / (name + ".err")) {
  // Throws if the program cannot be started, so a constructed Program always has a child.
  pid_ = spawn({VQ_PROGRAM_PATH}, sandbox.environment(env_overrides), out_path_, err_path_);
  if (pid_ < 0) throw std::runtime_error("cannot start the program");
}

Program::~Program() { stop(); }

std::string Program::out() const { return read_file(out_path_); }
std::string Program::err() const { return read_file(err_path_); }

bool Program::running() {
  if (ending_) return false;
  int status = 0;
  // Once the child is reaped, ending_ is cached and later calls never wait on that pid again.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    ending_ = ending_of(status);
    return false;
  }
  return true;
}

std::optional<Ending> Program::wait_for_end(std::chrono::milliseconds limit) {
  // An empty result means the program was still running when the limit ran out.
  eventually([&] { return !running(); }, limit);
  return ending_;
}

void Program::stop() {
  // SIGTERM first, then up to 10 s of waiting, then SIGKILL.
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  if (wait_for_end(10s)) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  ending_ = ending_of(status);
}

bool Program::wait_for_record(const std::function<bool(const LogRecord&)>& match, std::chrono::milliseconds limit) {
  auto found = [&] {
    for (const auto& r : records())
      if (match(r)) return true;
    return false;
  };
  // Stops early when the program ends, then checks once more so that a record written just before
  // exit still counts.
  bool ok = eventually([&] { return found() || !running(); }, limit);
  return ok && found();
}

bool Program::wait_until_set_up(std::chrono::milliseconds limit) {
  return wait_for_record(
      [](const LogRecord& r) {
        // Either message means set-up has finished, whether the hotkey worked or not.
        return r.message.starts_with("Global hotkey registered: ") ||
               r.message.starts_with("Failed to set up hotkey: ");
      },
      limit);
}

void end_run(std::unique_ptr<Program>& program, std::unique_ptr<Sandbox>& sandbox, bool failed) {
  // Stopping first lets the output files be complete before they are printed.
  if (program) program->stop();
  if (failed && sandbox) {
    sandbox->keep();
    std::cerr << "program folder kept: " << sandbox->root().string() << "\n";
    if (program) std::cerr << "--- stdout\n" << program->out() << "--- stderr\n" << program->err() << "---\n";
  }
  // The program is released before the sandbox, whose destructor may delete the folder holding the
  // program's files.
  program.reset();
  sandbox.reset();
}

}  // namespace vq::test
