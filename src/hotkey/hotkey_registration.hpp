#pragma once
// A live system-wide hotkey; dropping it unregisters the hotkey.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hotkey/hotkey_config.hpp"
#include "lib/guarded.hpp"
#include "lib/result.hpp"

namespace vq::hotkey {

class HotkeyRegistration {
 public:
  HotkeyRegistration(HotkeyRegistration&&) noexcept;
  HotkeyRegistration& operator=(HotkeyRegistration&&) noexcept;
  ~HotkeyRegistration();
  std::uint32_t id() const;

  // A registration that holds no system hotkey, only the id: for tests of the code that
  // reads the stored registration. Dropping it does nothing.
  static HotkeyRegistration unbound(std::uint32_t id);

  struct Impl;

 private:
  explicit HotkeyRegistration(std::unique_ptr<Impl> impl);
  friend Result<HotkeyRegistration> register_hotkey(const HotkeyConfig& config);
  std::unique_ptr<Impl> impl_;
};

Result<HotkeyRegistration> register_hotkey(const HotkeyConfig& config);
Result<HotkeyRegistration> register_saved_hotkey();
// Body of the window command `set_hotkey` over the live registration and the shown record:
// answers the new display text.
Result<std::string> set_hotkey(Guarded<std::optional<HotkeyRegistration>>& live_group,
                               Guarded<HotkeyConfig>& config_group, const HotkeyConfig& config);

}  // namespace vq::hotkey
