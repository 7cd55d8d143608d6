#include "e2e/window_cpu.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>

#include <thread>

#include "e2e/proc_usage.hpp"
#include "e2e/x_display.hpp"
#include "e2e/x_probe.hpp"

namespace vq::test {

namespace {

using namespace std::chrono_literals;

// Key presses into the program's window, which gets the input focus first.
class WindowKeys {
 public:
  explicit WindowKeys(Display* display, unsigned long window) : display_(display), window_(window) {}

  void press(const char* keysym_name) {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym_name));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(300ms);  // the page handles one key before the next
  }

 private:
  Display* display_;
  unsigned long window_;
};

// Share of one core used by the program and every process below it over `window`.
double tree_percent(pid_t pid, std::chrono::seconds window) {
  auto before = tree_cpu_seconds(pid);
  auto from = Clock::now();
  std::this_thread::sleep_for(window);
  auto after = tree_cpu_seconds(pid);
  double seconds = std::chrono::duration<double>(Clock::now() - from).count();
  double used = 0;
  for (const auto& [p, s] : after)
    if (before.contains(p)) used += s - before[p];
  return 100 * used / seconds;
}

void print_cpu(const char* state, double percent, double goal, std::chrono::seconds window) {
  fmt::print("CPU {}: {:.1f} % of one core (program and its web processes, {} s)  goal <= {:g} % -> {}\n", state,
             percent, window.count(), goal, percent <= goal ? "OK" : "OVER");
}

}  // namespace

void window_cpu_figures(WatchedProgram& program, vq::test::FakeBackend& backend, std::chrono::seconds window) {
  vq::test::XDisplay x;
  KeyPresser hotkey;
  auto windows = x.ok() ? x.app_windows(program.pid()) : std::vector<vq::test::WindowInfo>{};
  if (!hotkey.ok() || windows.empty()) {
    fmt::print("CPU by window state: no X display, no XTest or no program window\n");
    return;
  }
  unsigned long main_window = windows.front().id;
  const pid_t pid = program.pid();

  std::this_thread::sleep_for(3s);
  print_cpu("main screen idle, window shown", tree_percent(pid, window), 2, window);

  auto mark = program.mark();
  hotkey.press_hotkey();
  if (!program.wait_for(stdout_has("Recording started (instant)"), mark, 5s)) {
    fmt::print("CPU by window state: the hotkey did not start a recording\n");
    return;
  }
  std::this_thread::sleep_for(1s);
  print_cpu("recording", tree_percent(pid, window), 12, window);

  // The upload is held past the measurement, within the upload's time limit.
  backend.hold_uploads(window + 4s);
  auto stopped = hotkey.press_hotkey();
  std::this_thread::sleep_for(1s);
  print_cpu("processing", tree_percent(pid, window), 12, window);
  backend.hold_uploads(0ms);
  std::this_thread::sleep_until(stopped + window + 8s);  // answered, typed and settled

  // Keyboard only, independent of the layout: the settings button is the page's first stop,
  // the hotkey button the fourth after it (language, two switches, hotkey).
  WindowKeys keys(x.get(), main_window);
  keys.press("Tab");
  keys.press("Return");
  for (int i = 0; i < 4; ++i) keys.press("Tab");
  keys.press("Return");
  std::this_thread::sleep_for(1s);
  print_cpu("hotkey capture blinking", tree_percent(pid, window), 10, window);
  keys.press("F9");  // ends the capture

  x.request_close(main_window);
  std::this_thread::sleep_for(3s);
  print_cpu("window hidden", tree_percent(pid, window), 1, window);
}

}  // namespace vq::test
