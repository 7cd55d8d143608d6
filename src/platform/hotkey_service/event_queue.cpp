/*
 * Keeps a process-wide queue of hotkey events shared by the threads that post them and one
 * receiver. A mutex guards the queue, and a condition variable wakes waiters. wait_for_event
 * blocks until an event arrives, the time limit passes or wake_receiver sets the woken flag.
 */
#include "platform/hotkey_service/event_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vq::hotkey_service {

namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<HotkeyEvent> events;
  bool woken = false;
};

Queue& queue() {
  // Never destroyed: service threads may still post while the process ends.
  static Queue* q = new Queue;
  return *q;
}

std::optional<HotkeyEvent> take_front(Queue& q) {
  if (q.events.empty()) return std::nullopt;
  auto event = q.events.front();
  q.events.pop_front();
  return event;
}

}  // namespace

void post_event(HotkeyEvent event) {
  auto& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.events.push_back(event);
  }
  // Notifies after the lock is released, so a woken waiter can take the lock at once.
  q.posted.notify_all();
}

std::optional<HotkeyEvent> try_receive_event() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  return take_front(q);
}

std::optional<HotkeyEvent> wait_for_event(std::chrono::milliseconds limit) {
  auto& q = queue();
  std::unique_lock lock(q.mutex);
  q.posted.wait_for(lock, limit, [&q] { return !q.events.empty() || q.woken; });
  // Clearing the flag means one wake_receiver call ends one wait. The result is empty after a
  // timeout or after a wake with no queued event.
  q.woken = false;
  return take_front(q);
}

void wake_receiver() {
  auto& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.woken = true;
  }
  q.posted.notify_all();
}

}  // namespace vq::hotkey_service
