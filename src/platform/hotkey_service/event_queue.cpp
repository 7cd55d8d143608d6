#include "platform/hotkey_service/event_queue.hpp"

#include <deque>
#include <mutex>

namespace vq::hotkey_service {

namespace {

struct Queue {
  std::mutex mutex;
  std::deque<HotKeyEvent> events;
};

Queue& queue() {
  // Never destroyed: service threads may still post while the process ends.
  static Queue* q = new Queue;
  return *q;
}

}  // namespace

void post_event(HotKeyEvent event) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  q.events.push_back(event);
}

std::optional<HotKeyEvent> try_receive_event() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  if (q.events.empty()) return std::nullopt;
  auto event = q.events.front();
  q.events.pop_front();
  return event;
}

}  // namespace vq::hotkey_service
