#pragma once
// A value behind its own mutex: plain mutual exclusion, no time-out. The value is reached
// only through a lock guard, so no code can touch it without holding the lock.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace vq {

template <class T>
class Guarded;

template <class T>
class Locked {
 public:
  Locked(std::mutex& m, T& v) : lock_(m), value_(&v) {}
  T* operator->() const { return held(); }
  T& operator*() const { return *held(); }
  // Releases the lock before the guard goes out of scope. The guard is spent: reaching the
  // value through it afterwards aborts the program rather than touching it unlocked.
  void unlock() {
    lock_.unlock();
    value_ = nullptr;
  }

 private:
  T* held() const {
    if (value_ == nullptr) {
      std::fputs("vq::Locked: the value was reached after unlock()\n", stderr);
      std::abort();
    }
    return value_;
  }
  std::unique_lock<std::mutex> lock_;
  T* value_;
};

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::in_place, std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Locked<T> lock() { return Locked<T>(mutex_, *value_); }

  // Destroys the value in place, under the lock; used to release groups in a fixed order.
  void destroy() {
    std::lock_guard guard(mutex_);
    value_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace vq
