#include "platform/framework/command_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vq::framework {
namespace {

constexpr auto kRunAtExit = CommandWorker::AtExit::run;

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

// What the jobs of one test did, in order, from whichever thread.
class Journal {
 public:
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(what));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A change of a setting queued behind a slower command is what the user last saw in the
// window: the end of the program runs it, after the command ahead of it, and drops the rest.
TEST(CommandWorker, StopWithinStillRunsTheKeptJobsInOrderAfterTheRunningOne) {
  Journal journal;
  std::promise<void> started;
  CommandWorker worker;
  worker.post([&] {
    started.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    journal.note("running");
  });
  worker.post(kRunAtExit, [&] { journal.note("kept 1"); });
  worker.post([&] { journal.note("dropped 1"); });
  worker.post(kRunAtExit, [&] { journal.note("kept 2"); });
  worker.post([&] { journal.note("dropped 2"); });
  started.get_future().wait();
  EXPECT_TRUE(worker.stop_within(std::chrono::seconds(30)));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"running", "kept 1", "kept 2"}));
  worker.post(kRunAtExit, [&] { journal.note("after the end"); });
  EXPECT_EQ(journal.entries().size(), 3u) << "a job posted after the end ran";
}

// A command blocked on the network past the limit does not hold up the kept jobs queued behind
// it: they run beside it, still in their order, and the end does not wait for it.
TEST(CommandWorker, KeptJobsRunBesideAJobThatOutlastsTheLimit) {
  Journal journal;
  std::promise<void> started;
  std::promise<void> release;
  auto release_future = release.get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  {
    CommandWorker worker;
    worker.post([&started, release_future, finished] {
      started.set_value();
      release_future.wait();
      finished->set_value();
    });
    worker.post(kRunAtExit, [&] { journal.note("kept 1"); });
    worker.post([&] { journal.note("dropped"); });
    worker.post(kRunAtExit, [&] { journal.note("kept 2"); });
    started.get_future().wait();
    // The limit leaves the kept jobs ample time even on a loaded machine.
    EXPECT_FALSE(worker.stop_within(std::chrono::milliseconds(500)));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"kept 1", "kept 2"}));
  }
  release.set_value();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// The kept jobs have a time limit of their own: one that blocks past it is left on its thread,
// and those behind it that had not started by then never run.
TEST(CommandWorker, KeptJobsThatOutlastTheLimitAreLeftAndTheRestDropped) {
  auto journal = std::make_shared<Journal>();  // owned by the jobs, which a thread may still hold
  std::promise<void> release;
  auto release_future = release.get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  {
    CommandWorker worker;
    std::promise<void> started;
    worker.post([&started] {
      started.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    worker.post(kRunAtExit, [journal, release_future, finished] {
      journal->note("kept, blocking");
      release_future.wait();
      finished->set_value();
    });
    worker.post(kRunAtExit, [journal] { journal->note("kept, behind it"); });
    started.get_future().wait();
    EXPECT_FALSE(worker.stop_within(std::chrono::seconds(1)));
  }
  release.set_value();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Every job is gone once the thread left behind has ended.
  for (int i = 0; i < 30'000 && journal.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(journal.use_count(), 1);
  EXPECT_EQ(journal->entries(), (std::vector<std::string>{"kept, blocking"}));
}

}  // namespace
}  // namespace vq::framework
