// The threads set-up starts, and the wait for them at the end of the program.
#include "shell/background_threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/test_state.hpp"

namespace vq::shell {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundThreads, StopAsksThemToQuitAndTheStateIsGoneWhenItReturns) {
  auto t = test::make_test_state();
  std::weak_ptr<AppState> watched = t.state;
  watch_background_state(t.state);
  start_background_thread("vq-test", "test", [state = t.state] {
    while (!state->quitting.load()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // a thread slow to wind down
  });
  t.state.reset();  // the thread now holds the last reference

  EXPECT_TRUE(stop_background_threads(10s));
  EXPECT_TRUE(watched.expired()) << "the state outlived the wait";
}

TEST(BackgroundThreads, StopGivesUpAtTheLimitAndCountsTheLateThreadWhenItEnds) {
  std::promise<void> release;
  start_background_thread("vq-test", "test", [ended = release.get_future().share()] { ended.wait(); });

  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(stop_background_threads(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms);

  release.set_value();
  EXPECT_TRUE(stop_background_threads(10s));
}

// A window command runs on the framework's thread, not on one of these; while it holds the
// state it counts all the same, so that the program's end knows it is still under way.
TEST(BackgroundThreads, AWindowCommandCountsUntilItEnds) {
  std::promise<void> started;
  std::promise<void> release;
  std::thread command([&, ended = release.get_future().share()] {
    BackgroundWork work;
    started.set_value();
    ended.wait();
  });
  started.get_future().wait();
  EXPECT_FALSE(stop_background_threads(50ms));
  release.set_value();
  EXPECT_TRUE(stop_background_threads(10s));
  command.join();
}

}  // namespace
}  // namespace vq::shell
