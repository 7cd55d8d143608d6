#include "platform/framework/command_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace vq::framework {
namespace {

TEST(CommandWorker, RunsJobsOneAtATimeInArrivalOrderOffTheCallingThread) {
  CommandWorker worker;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> overlap{0};
  std::promise<void> done;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> on_caller{false};
  for (int i = 0; i < 50; ++i)
    worker.post([&, i] {
      if (++running > 1) ++overlap;
      if (std::this_thread::get_id() == caller) on_caller = true;
      std::this_thread::yield();
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --running;
      if (i == 49) done.set_value();
    });
  done.get_future().wait();
  EXPECT_EQ(overlap, 0);
  EXPECT_FALSE(on_caller);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(CommandWorker, StopFinishesTheRunningJobAndDropsTheQueue) {
  CommandWorker worker;
  std::promise<void> started;
  std::promise<void> release;
  auto release_future = release.get_future().share();
  std::atomic<bool> first_done{false}, second_ran{false};
  worker.post([&] {
    started.set_value();
    release_future.wait();
    first_done = true;
  });
  worker.post([&] { second_ran = true; });
  started.get_future().wait();
  ASSERT_EQ(worker.queued(), 1u);
  std::thread stopper([&] { worker.stop(); });
  while (worker.queued() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  release.set_value();
  stopper.join();
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second_ran);
  worker.post([&] { second_ran = true; });  // after stop: dropped, no crash
  EXPECT_FALSE(second_ran);
}

// The end of the program does not wait for a command blocked on the network: the job is left
// on its thread, which stays valid after the worker is gone and ends with the job.
TEST(CommandWorker, StopWithinLeavesAJobThatOutlastsTheLimitBehind) {
  std::promise<void> started;
  std::promise<void> release;
  // Owned by the job, which may still be finishing when this test ends.
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  auto release_future = release.get_future().share();
  std::atomic<bool> second_ran{false};
  {
    CommandWorker worker;
    worker.post([&started, release_future, finished] {
      started.set_value();
      release_future.wait();
      finished->set_value();
    });
    worker.post([&] { second_ran = true; });
    started.get_future().wait();
    EXPECT_FALSE(worker.stop_within(std::chrono::milliseconds(20)));
  }  // the worker is gone while its job still runs
  release.set_value();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(second_ran);
}

TEST(CommandWorker, StopWithinAnswersTrueWhenNothingIsLeftRunning) {
  CommandWorker idle;
  EXPECT_TRUE(idle.stop_within(std::chrono::seconds(30)));

  CommandWorker busy;
  std::promise<void> started;
  busy.post([&] {
    started.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  started.get_future().wait();
  EXPECT_TRUE(busy.stop_within(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace vq::framework
