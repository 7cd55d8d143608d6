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
  // What the end of the program (stop_within) does with a job still queued.
  enum class AtExit { drop, run };

  CommandWorker();
  ~CommandWorker();  // stop()
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues a job; after stop() the job is dropped (and destroyed on the calling thread).
  void post(std::function<void()> job) { post(AtExit::drop, std::move(job)); }
  void post(AtExit at_exit, std::function<void()> job);
  // Waits for the running job, drops the queued ones and ends the thread.
  void stop();
  // The same, but waits for the running job at most `limit`: a job still running then is left
  // to end on its own thread, which goes away with it. The queued jobs posted with
  // AtExit::run then run in their order on a thread of their own, beside a job left running,
  // and are waited for at most `limit` as well; one not started by then is dropped. Answers
  // whether nothing was left running.
  bool stop_within(std::chrono::milliseconds limit);
  // Jobs waiting (not the running one).
  std::size_t queued() const;

 private:
  struct Job {
    std::function<void()> body;
    AtExit at_exit = AtExit::drop;
  };
  // Shared with the thread, so that a thread left running never outlives what it uses.
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Job> jobs;
    bool stopping = false;
    bool running = false;
  };
  // Refuses further jobs and hands back the queued ones, to be dropped after the lock is let go.
  std::deque<Job> close_queue(std::unique_lock<std::mutex>& lock);
  static void loop(const std::shared_ptr<Shared>& shared);
  // Runs the jobs kept at the end; answers whether they all ended within `limit`.
  static bool run_kept(std::deque<std::function<void()>> kept, std::chrono::milliseconds limit);
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace vq::framework
