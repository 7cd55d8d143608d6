#pragma once
// One thread that runs the page's commands one at a time, in arrival order, so that a
// blocking command never freezes the window.
#include <condition_variable>
#include <deque>
#include <functional>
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
  // Jobs waiting (not the running one).
  std::size_t queued() const;

 private:
  void loop();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vq::framework
