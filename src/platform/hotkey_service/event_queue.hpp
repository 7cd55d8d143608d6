#pragma once
// The one process-wide, unbounded queue of hotkey events. Every manager of the process
// posts into it; the hotkey listener is its reader.
#include <optional>

#include "platform/hotkey_service/hotkey.hpp"

namespace vq::hotkey_service {

void post_event(HotKeyEvent event);
// The next event without waiting, or nothing when the queue is empty.
std::optional<HotKeyEvent> try_receive_event();

}  // namespace vq::hotkey_service
