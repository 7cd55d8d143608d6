// The ThreadSanitizer run checks the window's thread too: a race between code that the main
// loop calls and a thread of ours is reported, whatever library frames lie below the callback,
// and a hand-over through on_main_thread is not. Built only with -fsanitize=thread.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/c_handle.hpp"
#include "platform/framework/runtime.hpp"

namespace vq::framework {
namespace {

// Written by a thread of ours, read on the main loop with nothing ordering the two.
int unguarded = 0;

void read_in_signal_handler(GCancellable*, gpointer) {
  volatile int seen = unguarded;
  (void)seen;
}

gboolean read_on_main_loop(gpointer loop) {
  volatile int seen = unguarded;
  (void)seen;
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// A GObject signal emitted from GIO inside a main-loop callback.
gboolean emit_on_main_loop(gpointer loop) {
  UniqueCPtr<GCancellable, g_object_unref> cancellable(g_cancellable_new());
  g_signal_connect(cancellable.get(), "cancelled", G_CALLBACK(read_in_signal_handler), nullptr);
  g_cancellable_cancel(cancellable.get());
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// The main loop runs `callback` 50 ms after the writer starts; the writer is joined only after.
[[noreturn]] void race_with_main_loop(GSourceFunc callback) {
  UniqueCPtr<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  std::thread writer([] { unguarded = 1; });
  g_timeout_add(50, callback, loop.get());
  g_main_loop_run(loop.get());
  writer.join();
  std::exit(0);
}

// Threads hand values they wrote to the main thread, as commands and events do, one at a
// time while the main loop keeps turning: a function then often arrives between the loop's
// poll and its dispatch, where GLib's wake-up (which ThreadSanitizer does see) orders nothing.
[[noreturn]] void hand_over_with_on_main_thread() {
  g_main_context_acquire(g_main_context_default());
  UniqueCPtr<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  g_idle_add([](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  constexpr int kThreads = 2, kEach = 300;
  std::atomic<int> taken[kThreads] = {};
  int all = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto value = std::make_shared<std::string>(std::to_string(i));
        on_main_thread([&, t, value] {
          if (!value->empty()) ++taken[t];
          if (++all == kThreads * kEach) g_main_loop_quit(loop.get());
        });
        while (taken[t].load() == i) std::this_thread::yield();
      }
    });
  g_main_loop_run(loop.get());
  for (auto& t : threads) t.join();
  std::exit(0);
}

TEST(ThreadChecks, RacesWithMainLoopCallbacksAreReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    GSourceFunc callback;
    const char* reader;
  };
  for (const Case& c : {Case{"a main-loop callback", read_on_main_loop, "read_on_main_loop"},
                        Case{"a signal handler inside one", emit_on_main_loop, "read_in_signal_handler"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(race_with_main_loop(c.callback), testing::ExitedWithCode(66),
                std::string("ThreadSanitizer: data race.*") + c.reader);
  }
}

TEST(ThreadChecks, HandOversThroughOnMainThreadAreNotReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(hand_over_with_on_main_thread(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vq::framework
