#pragma once
// Presses and releases Ctrl+Shift+<key> on the X server through XTest, from a display
// connection of its own, the way a user's keyboard reaches the hotkey service.
#include <memory>
#include <string>

namespace vq::test {

class XKeys {
 public:
  XKeys();
  ~XKeys();
  XKeys(const XKeys&) = delete;
  XKeys& operator=(const XKeys&) = delete;

  bool ok() const;
  // `key`: an X key name such as "space" or "F9".
  void press(const std::string& key);
  // Lets go of what the last press holds down.
  void release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vq::test
