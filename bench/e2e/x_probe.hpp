#pragma once
// The benchmark's own X clients: one that sees top-level windows being mapped, one that presses
// keys through XTest. Each instant is taken on the benchmark's steady clock.
#include <sys/types.h>

#include <chrono>
#include <optional>

typedef struct _XDisplay Display;

namespace vq::test {

using Clock = std::chrono::steady_clock;

class MapWatch {
 public:
  // Listens from now on, so create it before the process whose window it waits for.
  MapWatch();
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  bool ok() const { return display_ != nullptr; }
  // When the first normal top-level window of `pid` was mapped.
  std::optional<Clock::time_point> wait_for_window_of(pid_t pid, std::chrono::milliseconds limit);

 private:
  bool belongs_to(unsigned long window, pid_t pid);
  Display* display_ = nullptr;
};

class KeyPresser {
 public:
  KeyPresser();
  ~KeyPresser();
  KeyPresser(const KeyPresser&) = delete;
  KeyPresser& operator=(const KeyPresser&) = delete;

  bool ok() const { return display_ != nullptr && has_xtest_; }
  // Ctrl+Shift+Space, pressed and released; answers the instant the Space press was sent.
  Clock::time_point press_hotkey();

 private:
  Display* display_ = nullptr;
  bool has_xtest_ = false;
};

}  // namespace vq::test
