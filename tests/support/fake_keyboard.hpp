#pragma once
// A keyboard for unit tests: records what it was asked to type and can be told to fail (before
// or after keys went out) or to report keys pressed during the typing. Like the real one it
// refuses a text holding U+0000.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/keystrokes/keyboard.hpp"

namespace vq::test {

class FakeKeyboard : public keystrokes::Keyboard {
 public:
  // Shared between copies, so a test keeps a view after handing the keyboard away:
  //   auto fake = std::make_unique<FakeKeyboard>(); auto log = fake->journal();
  struct Journal {
    std::mutex mutex;
    std::vector<std::string> typed;     // texts of the successful calls, in order
    std::vector<std::string> attempts;  // texts of every call, failed ones included
    int fail_remaining = 0;
    std::string fail_text;
    bool fail_after_keys = false;
    int pressed_remaining = 0;
  };

  FakeKeyboard() : journal_(std::make_shared<Journal>()) {}
  explicit FakeKeyboard(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  keystrokes::TypeResult type(std::string_view text, const std::atomic<bool>&) override {
    std::lock_guard lock(journal_->mutex);
    journal_->attempts.emplace_back(text);
    if (journal_->fail_remaining > 0) {
      --journal_->fail_remaining;
      return keystrokes::type_failed(journal_->fail_text, journal_->fail_after_keys);
    }
    if (text.find('\0') != std::string_view::npos)
      return keystrokes::type_failed(std::string(keystrokes::kNullByteError));
    journal_->typed.emplace_back(text);
    keystrokes::Typed typed;
    if (journal_->pressed_remaining > 0) {
      --journal_->pressed_remaining;
      typed.keys_pressed = true;
    }
    return typed;
  }

  // The next `count` successful calls report that keys were pressed while they typed.
  void press_keys_during_next(int count) {
    std::lock_guard lock(journal_->mutex);
    journal_->pressed_remaining = count;
  }

  // The next `count` calls fail with `text`, recording nothing as typed; with `after_keys` they
  // say that keys had gone out before the failure.
  void fail_next(int count, std::string text, bool after_keys = false) {
    std::lock_guard lock(journal_->mutex);
    journal_->fail_remaining = count;
    journal_->fail_text = std::move(text);
    journal_->fail_after_keys = after_keys;
  }

  std::vector<std::string> typed() const {
    std::lock_guard lock(journal_->mutex);
    return journal_->typed;
  }
  std::vector<std::string> attempts() const {
    std::lock_guard lock(journal_->mutex);
    return journal_->attempts;
  }
  // Everything typed successfully, joined.
  std::string text() const {
    std::lock_guard lock(journal_->mutex);
    std::string all;
    for (const auto& t : journal_->typed) all += t;
    return all;
  }

  const std::shared_ptr<Journal>& journal() const { return journal_; }

 private:
  std::shared_ptr<Journal> journal_;
};

}  // namespace vq::test
