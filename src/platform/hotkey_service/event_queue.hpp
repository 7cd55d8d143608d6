#pragma once
// The one process-wide, unbounded queue of hotkey events. Every manager of the process
// posts into it; the hotkey listener is its reader.
#include <chrono>
#include <optional>

#include "platform/hotkey_service/hotkey.hpp"

namespace vq::hotkey_service {

void post_event(HotkeyEvent event);
// The next event without waiting, or nothing when the queue is empty.
std::optional<HotkeyEvent> try_receive_event();
// The next event, waiting for one at most `limit`; nothing when none came in that time or
// wake_receiver() was called.
std::optional<HotkeyEvent> wait_for_event(std::chrono::milliseconds limit);
// Ends a wait_for_event() in progress (or the next one) without an event.
void wake_receiver();

}  // namespace vq::hotkey_service
