/*
 * Runs the program under WebKitWebDriver inside a throw-away folder. prepare builds the per-user
 * folders and environment, starts a private D-Bus session bus, unlocks a keyring on it, then
 * starts the driver on a free loopback port and waits until it answers. start lets the driver
 * launch the program, while start_attached launches the program itself with an inspector port and
 * reconnect polls until a session opens. Every child goes through spawn with env_, so all of them
 * share the folder's HOME, XDG folders and bus. stop ends the session, the program, the driver and
 * the bus in that order, then removes the folder; the destructor calls it.
 */
#include "e2e/driven_program.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace vq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks each non-empty PATH entry for an executable file of that name; an unset PATH yields no
// entries and so false.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

// Binding port 0 on loopback lets the kernel pick a free port, which is read back before the
// socket is closed so that another process can bind it; answers 0 if bind or getsockname fails.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Polls every 50 ms until the limit, then checks once more after the deadline, so even a zero
// limit evaluates pred once.
template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

bool exited(pid_t pid) {
  int status = 0;
  // With WNOHANG this answers pid only once the child has ended, and it reaps the child then.
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Ends a process started here: a polite signal first, then a forced one.
void end_process(pid_t pid) {
  // A pid of -1 or 0 means never started or already ended, so nothing is signalled.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // SIGKILL and a blocking wait follow only when SIGTERM has not ended the child within 5 s.
  if (!wait_for([&] { return exited(pid); }, 5000ms)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// Signal 0 only tests that the pid can be signalled; the /proc entry must exist as well.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 && fs::exists(fs::path("/proc") / std::to_string(pid)); }

}  // namespace

// Checks in a fixed order, X server, sound server, then each tool on PATH, and answers the first
// gap.
std::string DrivenProgram::missing_component() {
  if (!std::getenv("VQ_TEST_X")) return "no X server (VQ_TEST_X unset; run inside scripts/test-env.sh)";
  if (!std::getenv("VQ_TEST_PULSE")) return "no sound server (VQ_TEST_PULSE unset; run inside scripts/test-env.sh)";
  for (const char* program : {"WebKitWebDriver", "dbus-daemon", "gnome-keyring-daemon", "secret-tool", "xdotool"})
    if (!on_path(program)) return std::string(program) + " is not installed";
  return "";
}

DrivenProgram::~DrivenProgram() { stop(); }

// The char pointers point into argv, env_ and extra_env, which outlive the call; env_ stands in
// for the whole inherited environment. Standard input comes from in, standard output is appended
// to out, and answers -1 when posix_spawnp fails.
pid_t DrivenProgram::spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& in,
                           const std::vector<std::string>& extra_env) const {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env_) envp.push_back(const_cast<char*>(e.c_str()));
  for (const auto& e : extra_env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // This runs after the open above, so standard error shares the appended file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

vq::Status DrivenProgram::start(const std::string& binary, int session_timeout_seconds) {
  // No driver arguments, so the driver itself launches the program when the session opens.
  if (auto prepared = prepare({}); !prepared) return prepared;
  if (auto opened = driver_->open_session(binary, session_timeout_seconds); !opened)
    return vq::fail("no session: " + opened.error() + "\n" + log_tail());
  return {};
}

vq::Status DrivenProgram::start_attached(const std::string& binary) {
  std::string inspector = "127.0.0.1:" + std::to_string(free_port());
  // The driver keeps a session that WebKit has ended until it is used again; a new one replaces it.
  if (auto prepared = prepare({"--target=" + inspector, "--replace-on-new-session"}); !prepared) return prepared;
  // Its output joins the driver's, as when the driver starts it.
  attached_ = spawn({binary, "--automation"}, output_file(), "/dev/null", {"WEBKIT_INSPECTOR_SERVER=" + inspector});
  if (attached_ < 0) return vq::fail("the program could not be started");
  return reconnect();
}

vq::Status DrivenProgram::reconnect(int timeout_seconds) {
  // Only a program launched by start_attached can be reconnected.
  if (attached_ <= 0 || !driver_) return vq::fail("no program started here");
  // The program opens its inspector port a moment after it starts.
  vq::Status opened = vq::fail("no attempt");
  // Each try waits up to 5 s; the loop also ends once the program is gone, so a dead program fails
  // without waiting out the limit, and opened keeps the last error for the message.
  wait_for([&] { return (opened = driver_->open_session("", 5)) || process_gone(attached_); },
           std::chrono::seconds(timeout_seconds));
  if (!opened) return vq::fail("no session: " + opened.error() + "\n" + log_tail());
  return {};
}

vq::Status DrivenProgram::prepare(const std::vector<std::string>& driver_args) {
  std::string pattern = (fs::temp_directory_path() / "velquor-webdriver.XXXXXX").string();
  // mkdtemp fills in the X characters in place, hence the writable buffer.
  if (!::mkdtemp(pattern.data())) return vq::fail("cannot create a temporary folder");
  folder_ = pattern;
  fs::path home = folder_ / "home", runtime = folder_ / "run";
  for (const auto& dir : {home / ".local/share", home / ".config", home / ".cache", runtime})
    fs::create_directories(dir);
  // The runtime folder gets owner-only access, as the XDG base directory rules require of it.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

  // The sound server is found through the test environment's runtime folder.
  std::map<std::string, std::string> vars;
  // The map lets the lines below override single names; entries without '=' are dropped.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // This must run before XDG_RUNTIME_DIR is replaced: an outer /run/user/1000 gives
  // unix:/run/user/1000/pulse/native.
  if (!vars.contains("PULSE_SERVER") && vars.contains("XDG_RUNTIME_DIR"))
    vars["PULSE_SERVER"] = "unix:" + vars["XDG_RUNTIME_DIR"] + "/pulse/native";
  vars["HOME"] = home;
  vars["XDG_DATA_HOME"] = home / ".local/share";
  vars["XDG_CONFIG_HOME"] = home / ".config";
  vars["XDG_CACHE_HOME"] = home / ".cache";
  vars["XDG_RUNTIME_DIR"] = runtime;
  vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (runtime / "bus").string();
  vars["NO_AT_BRIDGE"] = "1";
  env_.clear();
  for (const auto& [k, v] : vars) env_.push_back(k + "=" + v);

  fs::path log = folder_ / "components.log";
  bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + vars["DBUS_SESSION_BUS_ADDRESS"]},
               log);
  // The socket file appearing in the runtime folder marks the bus as ready.
  if (bus_ < 0 || !wait_for([&] { return fs::exists(runtime / "bus"); }, 5000ms))
    return vq::fail("the session bus did not start: " + log_tail());

  std::ofstream(folder_ / "password") << "testpass";
  // The password file becomes the keyring's standard input, from which --unlock takes the
  // password.
  pid_t keyring = spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, log, folder_ / "password");
  int status = 0;
  // Anything but a normal exit with status 0 counts as failure.
  if (keyring < 0 || ::waitpid(keyring, &status, 0) != keyring || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return vq::fail("the keyring did not start");

  int port = free_port();
  std::vector<std::string> driver = {"WebKitWebDriver", "--port=" + std::to_string(port)};
  driver.insert(driver.end(), driver_args.begin(), driver_args.end());
  // The driver's output goes to driver.log, which also collects the output of the program it
  // launches.
  driver_pid_ = spawn(driver, output_file());
  if (driver_pid_ < 0) return vq::fail("WebKitWebDriver could not be started");
  driver_ = std::make_unique<WebDriverClient>(port);
  if (!wait_for([&] { return driver_->ready(); }, 10000ms)) return vq::fail("WebKitWebDriver is not ready");
  return {};
}

// The order matters: session and programs first, then the driver, the bus, and last the folder
// they all use.
void DrivenProgram::stop() {
  if (attached_ > 0) {
    // The session is closed before the attached program is ended.
    if (driver_ && driver_->has_session()) (void)driver_->close_session();
    end_process(attached_);
    attached_ = -1;
  }
  if (driver_pid_ > 0) {
    // The program is the driver's child: it ends with the session, or is ended here.
    std::vector<pid_t> programs = children_of(driver_pid_);
    bool session = driver_ && driver_->has_session();
    if (session) (void)driver_->close_session();
    for (pid_t p : programs)
      if (!session || !wait_for([&] { return !alive(p); }, 5000ms)) ::kill(p, SIGTERM);
    end_process(driver_pid_);
    for (pid_t p : programs)
      if (!wait_for([&] { return !alive(p); }, 5000ms)) ::kill(p, SIGKILL);
    driver_pid_ = -1;
  }
  driver_.reset();
  // The keyring daemon leaves with its bus.
  end_process(bus_);
  bus_ = -1;
  if (!folder_.empty()) {
    // The error_code overload keeps remove_all from throwing, since the destructor calls this.
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
  }
}

bool DrivenProgram::program_running() const {
  // An attached program is checked directly; otherwise any live child of the driver counts.
  if (attached_ > 0) return !process_gone(attached_);
  if (driver_pid_ <= 0) return false;
  for (pid_t p : children_of(driver_pid_))
    if (alive(p)) return true;
  return false;
}

pid_t DrivenProgram::program_pid() const {
  if (attached_ > 0) return process_gone(attached_) ? -1 : attached_;
  if (driver_pid_ <= 0) return -1;
  for (pid_t p : children_of(driver_pid_))
    if (alive(p)) return p;
  return -1;
}

vq::Status DrivenProgram::end_session() {
  if (driver_pid_ <= 0 || !driver_) return vq::fail("not started");
  // Driver, bus, keyring and folder stay up, so restart can open a new session in the same state.
  std::vector<pid_t> programs = children_of(driver_pid_);
  if (driver_->has_session()) (void)driver_->close_session();
  for (pid_t p : programs)
    if (!wait_for([&] { return !alive(p); }, 5000ms)) ::kill(p, SIGTERM);
  for (pid_t p : programs)
    if (!wait_for([&] { return !alive(p); }, 5000ms)) return vq::fail("the program did not end with its session");
  return {};
}

vq::Status DrivenProgram::restart(const std::string& binary, int session_timeout_seconds) {
  if (auto ended = end_session(); !ended) return ended;
  // end_session has already checked that driver_ exists.
  if (auto opened = driver_->open_session(binary, session_timeout_seconds); !opened)
    return vq::fail("no session: " + opened.error() + "\n" + log_tail());
  return {};
}

fs::path DrivenProgram::config_file() const { return folder_ / "home/.local/share/VelquorAI/config.json"; }

fs::path DrivenProgram::log_file() const { return folder_ / "home/.local/share/ai.velquor.app/logs/VelquorAI.log"; }

std::string DrivenProgram::bus_address() const { return "unix:path=" + (folder_ / "run" / "bus").string(); }

std::string DrivenProgram::run(const std::vector<std::string>& argv) const {
  fs::path out = folder_ / "command.out";
  // spawn appends, so the old output is removed first; the exit status is ignored and a failed
  // spawn gives "".
  fs::remove(out);
  pid_t pid = spawn(argv, out);
  if (pid < 0) return "";
  ::waitpid(pid, nullptr, 0);
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

vq::Result<std::string> DrivenProgram::keyring_lookup(const std::string& name) const {
  fs::path out = folder_ / "lookup.out";
  fs::remove(out);
  // Looks up the item whose attribute key equals name; a non-zero exit becomes an error carrying
  // the tool's output.
  pid_t pid = spawn({"secret-tool", "lookup", "key", name}, out);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return vq::fail("secret-tool did not run");
  std::ifstream in(out);
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return vq::fail("not in the keyring: " + text);
  return text;
}

std::string DrivenProgram::log_tail(std::size_t bytes) const {
  std::string text;
  for (const char* name : {"components.log", "driver.log"}) {
    std::ifstream in(folder_ / name);
    std::string all(std::istreambuf_iterator<char>(in), {});
    // A 5000-byte log with the default 4000 gives "..." and its last 4000 bytes; a missing file
    // gives an empty section.
    if (all.size() > bytes) all = "..." + all.substr(all.size() - bytes);
    text += std::string("--- ") + name + "\n" + all + "\n";
  }
  return text;
}

}  // namespace vq::test
