#pragma once
// Fails a run that stops moving. Every watched worker reports each step it begins; when one
// that has not finished takes no step for the stall limit, the watchdog prints every worker's
// last step and aborts the process: a deadlocked thread never returns, so no assertion after
// the run could report it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vq::test {

class Watchdog {
 public:
  class Worker {
   public:
    explicit Worker(std::string name) : name_(std::move(name)) {}
    // `what` is a literal: it is read from the watchdog's thread at any time.
    void step(const char* what) {
      doing_.store(what);
      steps_.fetch_add(1);
    }
    // A worker that has ended its loop, or a flow that no longer has to move.
    void finish() { finished_.store(true); }
    std::uint64_t steps() const { return steps_.load(); }

   private:
    friend class Watchdog;
    std::string name_;
    std::atomic<std::uint64_t> steps_{0};
    std::atomic<const char*> doing_{"starting"};
    std::atomic<bool> finished_{false};
  };

  explicit Watchdog(std::chrono::milliseconds stall_limit) : limit_(stall_limit) {}
  ~Watchdog() { stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Every worker is added before start().
  Worker& add(std::string name) { return workers_.emplace_back(std::move(name)); }

  void start() {
    thread_ = std::thread([this] { watch(); });
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Seen {
    std::uint64_t steps;
    Clock::time_point since;
  };

  void watch() {
    std::vector<Seen> seen;
    for (const auto& w : workers_) seen.push_back({w.steps(), Clock::now()});
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) {
      const auto now = Clock::now();
      bool stuck = false;
      for (std::size_t i = 0; i < workers_.size(); ++i) {
        const auto steps = workers_[i].steps();
        if (steps != seen[i].steps)
          seen[i] = {steps, now};
        else if (!workers_[i].finished_.load() && now - seen[i].since >= limit_)
          stuck = true;
      }
      if (stuck) report_and_abort(seen, now);
    }
  }

  [[noreturn]] void report_and_abort(const std::vector<Seen>& seen, Clock::time_point now) const {
    std::fprintf(stderr, "watchdog: a worker made no progress for %lld ms; the run is stuck\n",
                 static_cast<long long>(limit_.count()));
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      const auto& w = workers_[i];
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - seen[i].since).count();
      const char* verdict = w.finished_.load() ? "finished" : idle >= limit_.count() ? "STUCK" : "moving";
      std::fprintf(stderr, "  %-20s %-8s last step \"%s\" (#%llu) %lld ms ago\n", w.name_.c_str(), verdict,
                   w.doing_.load(), static_cast<unsigned long long>(w.steps()), static_cast<long long>(idle));
    }
    std::fflush(stderr);
    std::abort();
  }

  std::chrono::milliseconds limit_;
  std::deque<Worker> workers_;  // stable addresses for the workers' own threads
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vq::test
