#pragma once
// A manager of system-wide hotkeys over X11. Each manager owns a connection to the X server
// and a thread of its own that runs it, so managers can be created, used and dropped from
// any thread; every call waits for the service thread's answer.
//
// Semantics the program relies on:
//  - a combination already grabbed by any client (another program, or another manager of
//    this process) is refused with "HotKey already registered: <description>";
//  - holding a key gives one pressed event and, once the key is up, one released event;
//  - "Enter" and "NumpadEnter" both stand for the two Enter keys of the keyboard.
#include <memory>

#include "lib/result.hpp"
#include "platform/hotkey_service/hotkey.hpp"

namespace vq::hotkey_service {

class GlobalHotkeyManager {
 public:
  // Opens the display named by $DISPLAY and starts the service thread.
  static Result<std::unique_ptr<GlobalHotkeyManager>> create();

  GlobalHotkeyManager(const GlobalHotkeyManager&) = delete;
  GlobalHotkeyManager& operator=(const GlobalHotkeyManager&) = delete;
  // Stops the thread and closes the connection, which releases whatever is still grabbed.
  ~GlobalHotkeyManager();

  Status register_hotkey(const Hotkey& hotkey);
  Status unregister_hotkey(const Hotkey& hotkey);

  struct Impl;

 private:
  explicit GlobalHotkeyManager(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vq::hotkey_service
