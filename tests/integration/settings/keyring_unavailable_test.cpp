// What a user is told when the protected settings cannot be stored: no session bus, no
// keyring service on the bus, or a locked keyring. Each case runs in a fresh child process,
// because the bus connection is made once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "integration/settings/process_helpers.hpp"
#include "platform/secrets/secrets.hpp"
#include "settings/config_store.hpp"
#include "support/config_dir.hpp"

namespace vq::settings {
namespace {

using json::Json;
namespace fs = std::filesystem;

// The value every child tries to store; expect_refused checks that it never appears in an error
// text.
constexpr const char* kSecret = "gsk_never_shown_anywhere";

// Fixture whose SetUp writes a config with a plain api_key and records its exact text, so each
// case can check that a refused write leaves the file unchanged.
class KeyringUnavailable : public vq::test::ConfigDirTest {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    write_file(R"({"api_key":"gsk_plain","language":"de"})");
    // Read after write_file, so before_ is exactly the text the refusal must leave behind.
    before_ = *file_text();
  }
  void TearDown() override {
    // stop returns at once for a pid of zero or less, so cases that started no keyring or bus
    // leave the -1 defaults and need no check.
    vq::test::stop(keyring_);
    vq::test::stop(bus_);
    ConfigDirTest::TearDown();
  }

  // A private session bus that activates no services.
  bool start_bus() {
    // command -v run through the shell succeeds only when dbus-daemon is on PATH; otherwise the
    // caller skips.
    if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) return false;
    fs::path conf = root_ / "bus.conf";
    // The configuration has a session bus listening on a socket in the test root, an open default
    // policy and no service directory, so nothing gets started on demand.
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << root_.string()
                        << "</listen>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // --print-address=1 makes the daemon print its address on its standard output, which goes to
    // this pipe's write end.
    int out[2];
    if (::pipe(out) != 0) return false;
    bus_ = vq::test::spawn({"dbus-daemon", "--config-file=" + conf.string(), "--nofork", "--print-address=1"}, "",
                           out[1]);
    ::close(out[1]);
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
    // An empty address means the daemon printed nothing before exiting or closing its output.
    if (address.empty()) return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
  }

  // Runs gdbus against the session bus and is true when its output contains expect; a failed or
  // missing gdbus gives empty output and false.
  bool bus_call(const std::vector<std::string>& args, const std::string& expect) {
    std::vector<std::string> argv = {"gdbus", "call", "--session"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vq::test::run_capture(argv).find(expect) != std::string::npos;
  }

  // The child's answers: the write's error, then what config_get gives for the key.
  std::pair<std::string, std::string> write_in_child() {
    // The child writes two lines; the split below takes everything up to the first newline as the
    // write's outcome.
    std::string out = vq::test::in_child([](int fd) {
      secrets::set_store(nullptr);
      auto written = config_set("api_key", Json(kSecret));
      // Writes "ok" on success, otherwise the error text that expect_refused checks.
      vq::test::write_text(fd, written ? std::string("ok") : written.error());
      vq::test::write_text(fd, "\n");
      auto read = config_get("api_key");
      // dump gives JSON text, so a string from the file arrives quoted, as "\"gsk_plain\"".
      vq::test::write_text(fd, read ? read->dump() : "nothing");
    });
    auto nl = out.find('\n');
    // With no newline, for example when the child dies after a partial write, the whole output
    // counts as the error and the read is empty.
    if (nl == std::string::npos) return {out, ""};
    return {out.substr(0, nl), out.substr(nl + 1)};
  }

  // cause is the text after the fixed "Failed to write config: " prefix; the four checks cover the
  // message, the secret's absence, the untouched file and the fallback read.
  void expect_refused(const std::string& cause) {
    auto [error, read] = write_in_child();
    EXPECT_TRUE(error.starts_with("Failed to write config: " + cause)) << error;
    EXPECT_EQ(error.find(kSecret), std::string::npos) << "the secret is never part of an error";
    EXPECT_EQ(file_text(), before_) << "the file is left as it was";
    // The keyring refused, so config_get can only find the plain value still in the file.
    EXPECT_EQ(read, "\"gsk_plain\"") << "reading falls back to the file";
  }

  std::string before_;
  // -1 marks a process this case never started.
  pid_t bus_ = -1, keyring_ = -1;
  vq::test::SavedEnv bus_env_{"DBUS_SESSION_BUS_ADDRESS"}, runtime_env_{"XDG_RUNTIME_DIR"};
};

// The address names a socket path that does not exist in the test root, so connecting fails.
TEST_F(KeyringUnavailable, NoSessionBus) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus-here").string()).c_str(), 1);
  expect_refused("no D-Bus session bus is available to reach the keyring");
}

TEST_F(KeyringUnavailable, BusWithoutKeyringService) {
  if (!start_bus()) GTEST_SKIP() << "dbus-daemon cannot be started here";
  expect_refused("no keyring service (Secret Service, e.g. gnome-keyring) is running");
}

TEST_F(KeyringUnavailable, LockedKeyring) {
  if (std::system("command -v gnome-keyring-daemon >/dev/null 2>&1 && command -v gdbus >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "gnome-keyring-daemon or gdbus missing";
  if (!start_bus()) GTEST_SKIP() << "dbus-daemon cannot be started here";
  // --unlock takes the password from standard input, so the login collection starts unlocked and
  // must be locked over the bus.
  keyring_ = vq::test::spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "testpass");
  // Wait for the login collection, then lock it.
  bool locked = false;
  // Polls up to 100 times, 50 ms apart, about five seconds; the Lock reply names the login
  // collection only once the daemon is up and the collection exists.
  for (int i = 0; i < 100 && !locked; ++i) {
    locked = bus_call({"--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets", "--method",
                       "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"},
                      "collection/login");
    if (!locked) ::usleep(50'000);
  }
  // Without a locked collection the refusal text would not be the locked case, so the test skips.
  if (!locked) GTEST_SKIP() << "gnome-keyring did not come up on the private bus";
  expect_refused("the keyring is locked; unlock it and try again");
}

}  // namespace
}  // namespace vq::settings
