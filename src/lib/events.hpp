#pragma once
// What the program's own code needs of the framework's application handle: emitting a
// named event with a JSON payload to every listener of the page. A failed emit is ignored.
#include <memory>
#include <string>
#include <string_view>

namespace vq {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // payload_json is a complete JSON text ("true", "\"text\"", "null", "{...}").
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

using AppHandle = std::shared_ptr<EventSink>;

}  // namespace vq
