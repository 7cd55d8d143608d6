#pragma once
// The long-lived threads set-up starts (hotkey listener, sign-in refresh). They hold the
// shared state; the program waits for them at its end so that the state, and the hotkey
// grab's X connection with it, is torn down before the process's exit handlers destroy
// what that teardown still uses.
#include <chrono>
#include <functional>
#include <memory>

#include "app/app_state.hpp"
#include "lib/threads.hpp"

namespace vq::shell {

// Runs `body` on a thread of its own called `name`; `what` names it in the log should it fail
// to start (the program cannot work without these threads and aborts).
void start_background_thread(ThreadName name, const char* what, std::function<void()> body);

// Counts as a running thread for stop_background_threads while it lives: a window command,
// which runs on the framework's command thread. Made last, so that what the command holds
// (the shared state) goes before it counts as ended.
class BackgroundWork {
 public:
  BackgroundWork();
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;
};

// The state whose `quitting` flag asks the threads to end.
void watch_background_state(const SharedState& state);

// Sets `quitting` and waits, at most `limit`, until every thread has ended and let go of
// what its body held, then joins them. Answers whether they all did; threads still running
// at the limit are not joined (the program then ends without waiting for them).
bool stop_background_threads(std::chrono::milliseconds limit);

}  // namespace vq::shell
