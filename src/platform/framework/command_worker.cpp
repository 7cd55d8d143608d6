#include "platform/framework/command_worker.hpp"

#include "lib/threads.hpp"

namespace vq::framework {

CommandWorker::CommandWorker() : shared_(std::make_shared<Shared>()), thread_([shared = shared_] { loop(shared); }) {}

CommandWorker::~CommandWorker() { stop(); }

void CommandWorker::post(std::function<void()> job) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) return;
  shared_->jobs.push_back(std::move(job));
  lock.unlock();
  shared_->wake.notify_one();
}

std::deque<std::function<void()>> CommandWorker::close_queue(std::unique_lock<std::mutex>& lock) {
  (void)lock;  // held by the caller
  std::deque<std::function<void()>> dropped;
  shared_->stopping = true;
  dropped.swap(shared_->jobs);
  shared_->wake.notify_one();
  return dropped;
}

void CommandWorker::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::unique_lock lock(shared_->mutex);
    dropped = close_queue(lock);
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool CommandWorker::stop_within(std::chrono::milliseconds limit) {
  std::deque<std::function<void()>> dropped;
  bool ended = false;
  {
    std::unique_lock lock(shared_->mutex);
    dropped = close_queue(lock);
    ended = shared_->idle.wait_for(lock, limit, [this] { return !shared_->running; });
  }
  if (!thread_.joinable()) return ended;
  if (ended && thread_.get_id() != std::this_thread::get_id())
    thread_.join();
  else
    thread_.detach();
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
      job = std::move(shared->jobs.front());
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
