#include "platform/framework/command_worker.hpp"

#include <system_error>

#include "lib/threads.hpp"

namespace vq::framework {
namespace {

// The jobs kept at the end, shared with the thread that runs them, which may be left running.
struct KeptRun {
  std::mutex mutex;
  std::condition_variable ended;
  std::deque<std::function<void()>> jobs;
  bool given_up = false;
  bool done = false;
};

}  // namespace

CommandWorker::CommandWorker() : shared_(std::make_shared<Shared>()), thread_([shared = shared_] { loop(shared); }) {}

CommandWorker::~CommandWorker() { stop(); }

void CommandWorker::post(AtExit at_exit, std::function<void()> job) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) return;
  shared_->jobs.push_back({std::move(job), at_exit});
  lock.unlock();
  shared_->wake.notify_one();
}

std::deque<CommandWorker::Job> CommandWorker::close_queue(std::unique_lock<std::mutex>& lock) {
  (void)lock;  // held by the caller
  std::deque<Job> dropped;
  shared_->stopping = true;
  dropped.swap(shared_->jobs);
  shared_->wake.notify_one();
  return dropped;
}

void CommandWorker::stop() {
  std::deque<Job> dropped;
  {
    std::unique_lock lock(shared_->mutex);
    dropped = close_queue(lock);
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool CommandWorker::stop_within(std::chrono::milliseconds limit) {
  std::deque<Job> queued;
  bool ended = false;
  {
    std::unique_lock lock(shared_->mutex);
    queued = close_queue(lock);
    ended = shared_->idle.wait_for(lock, limit, [this] { return !shared_->running; });
  }
  std::deque<std::function<void()>> kept;
  for (auto& job : queued)
    if (job.at_exit == AtExit::run) kept.push_back(std::move(job.body));
  queued.clear();
  if (thread_.joinable()) {
    if (ended && thread_.get_id() != std::this_thread::get_id())
      thread_.join();
    else
      thread_.detach();
  }
  // After the running job when it ended in time, beside it when it did not: it may be blocked
  // on the network for many seconds more.
  bool kept_ended = run_kept(std::move(kept), limit);
  return ended && kept_ended;
}

bool CommandWorker::run_kept(std::deque<std::function<void()>> kept, std::chrono::milliseconds limit) {
  if (kept.empty()) return true;
  auto run = std::make_shared<KeptRun>();
  run->jobs = std::move(kept);
  std::thread thread;
  try {
    thread = start_named_thread("vq-commands-end", [run] {
      for (;;) {
        std::function<void()> job;
        {
          std::lock_guard lock(run->mutex);
          if (run->given_up || run->jobs.empty()) break;
          job = std::move(run->jobs.front());
          run->jobs.pop_front();
        }
        job();
      }
      std::deque<std::function<void()>> dropped;
      {
        std::lock_guard lock(run->mutex);
        dropped.swap(run->jobs);
      }
      dropped.clear();  // what the jobs hold goes before the run counts as ended
      std::lock_guard lock(run->mutex);
      run->done = true;
      run->ended.notify_all();
    });
  } catch (const std::system_error&) {
    return true;  // no thread to be had at the end: these are dropped like the others
  }
  std::unique_lock lock(run->mutex);
  bool ended = run->ended.wait_for(lock, limit, [&run] { return run->done; });
  run->given_up = !ended;
  lock.unlock();
  if (ended)
    thread.join();
  else
    thread.detach();
  return ended;
}

std::size_t CommandWorker::queued() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->jobs.size();
}

void CommandWorker::loop(const std::shared_ptr<Shared>& shared) {
  name_this_thread("vq-commands");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(shared->mutex);
      shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
      if (shared->stopping) return;
      job = std::move(shared->jobs.front().body);
      shared->jobs.pop_front();
      shared->running = true;
    }
    job();
    job = nullptr;  // what the job holds goes before it counts as ended
    std::lock_guard lock(shared->mutex);
    shared->running = false;
    shared->idle.notify_all();
  }
}

}  // namespace vq::framework
