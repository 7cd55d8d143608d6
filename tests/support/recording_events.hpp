#pragma once
// An event sink that keeps every emitted event as "name payload".
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/events.hpp"

namespace vq::test {

class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back(std::string(event) + " " + payload_json);
    if (on_emit) on_emit(emitted_.back());
  }
  std::vector<std::string> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  // Sees each event as it is kept, under the sink's lock; set before use.
  std::function<void(const std::string&)> on_emit;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> emitted_;
};

}  // namespace vq::test
