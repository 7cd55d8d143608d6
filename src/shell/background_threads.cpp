#include "shell/background_threads.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "hotkey/hotkey_listener.hpp"
#include "lib/log.hpp"

namespace vq::shell {
namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  std::weak_ptr<AppState> state;
  // Started and not joined yet.
  std::vector<std::thread> threads;
};

// Never destroyed: a thread that outlives the wait still reports its end here, and its
// std::thread is never destroyed unjoined.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

void start_background_thread(ThreadName name, const char* what, std::function<void()> body) {
  Registry& r = registry();
  try {
    // Counted and kept before it can report its end: its last step waits for this lock.
    std::lock_guard lock(r.mutex);
    r.threads.push_back(start_named_thread(name, [&r, body = std::move(body)]() mutable {
      body();
      body = nullptr;  // what it holds (the shared state) goes before the thread counts as ended
      std::lock_guard lock(r.mutex);
      --r.running;
      r.ended.notify_all();
    }));
    ++r.running;
  } catch (const std::system_error& e) {
    // Without these threads the program cannot do its job; there is no sensible way on.
    VQ_ERROR(log::kApp, "failed to spawn the {} thread: {}", what, e.what());
    std::abort();
  }
}

BackgroundWork::BackgroundWork() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  ++r.running;
}

BackgroundWork::~BackgroundWork() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  --r.running;
  r.ended.notify_all();
}

void watch_background_state(const SharedState& state) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.state = state;
}

bool stop_background_threads(std::chrono::milliseconds limit) {
  Registry& r = registry();
  std::weak_ptr<AppState> watched;
  {
    std::lock_guard lock(r.mutex);
    watched = r.state;
  }
  // Should this turn out to be the last holder, the state ends here, on the calling thread.
  if (auto state = watched.lock()) state->quitting.store(true);
  hotkey::wake_hotkey_listener();
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(r.mutex);
    if (!r.ended.wait_for(lock, limit, [&r] { return r.running == 0; })) return false;
    ended.swap(r.threads);
  }
  // Each has counted itself as ended and only returns from its body now.
  for (auto& thread : ended) thread.join();
  return true;
}

}  // namespace vq::shell
