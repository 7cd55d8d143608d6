#pragma once
// One thread that runs the page's commands one at a time, in arrival order, so that a
// blocking command never freezes the window.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vq::framework {

class CommandWorker {
 public:
  CommandWorker();
  ~CommandWorker();  // stop()
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues a job; after stop() the job is dropped (and destroyed on the calling thread).
  void post(std::function<void()> job);
  // Waits for the running job, drops the queued ones and ends the thread.
  void stop();
  // The same, but waits for the running job at most `limit`: a job still running then is left
  // to end on its own thread, which goes away with it. Answers whether nothing was left running.
  bool stop_within(std::chrono::milliseconds limit);
  // Jobs waiting (not the running one).
  std::size_t queued() const;

 private:
  // Shared with the thread, so that a thread left running never outlives what it uses.
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool running = false;
  };
  // Refuses further jobs and hands back the queued ones, to be dropped after the lock is let go.
  std::deque<std::function<void()>> close_queue(std::unique_lock<std::mutex>& lock);
  static void loop(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace vq::framework
