/*
 * Turns a hotkey record into a live system-wide registration and swaps it in for the running one.
 * register_hotkey creates a manager, resolves the key name and modifiers, registers the hotkey,
 * and wraps the manager and hotkey in an Impl whose destructor unregisters it. set_hotkey
 * registers the new hotkey first, replaces the stored registration, then saves the record and
 * updates the shown copy.
 */
#include "hotkey/hotkey_registration.hpp"

#include "hotkey/key_table.hpp"
#include "lib/log.hpp"
#include "platform/hotkey_service/manager.hpp"

namespace vq::hotkey {

// Not copyable, so exactly one owner unregisters the hotkey when it is destroyed.
struct HotkeyRegistration::Impl {
  std::unique_ptr<hotkey_service::GlobalHotkeyManager> manager;
  hotkey_service::Hotkey hotkey;
  // Copied from the hotkey so that id() can answer without the manager, including for an unbound
  // registration.
  std::uint32_t id = 0;

  Impl(std::unique_ptr<hotkey_service::GlobalHotkeyManager> m, hotkey_service::Hotkey h)
      : manager(std::move(m)), hotkey(h), id(h.id) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The drop: unregister (a failure changes nothing), then let the manager go.
  ~Impl() {
    if (!manager) return;  // unbound
    (void)manager->unregister_hotkey(hotkey);
    VQ_INFO(log::kHotkey, "Global hotkey unregistered");
    manager.reset();
  }
};

HotkeyRegistration::HotkeyRegistration(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HotkeyRegistration::HotkeyRegistration(HotkeyRegistration&&) noexcept = default;
HotkeyRegistration& HotkeyRegistration::operator=(HotkeyRegistration&&) noexcept = default;
HotkeyRegistration::~HotkeyRegistration() = default;

// A moved-from registration has no Impl and answers 0.
std::uint32_t HotkeyRegistration::id() const { return impl_ ? impl_->id : 0; }

// Builds an Impl with no manager, so its destructor returns at once and nothing is unregistered.
HotkeyRegistration HotkeyRegistration::unbound(std::uint32_t id) {
  return HotkeyRegistration(
      std::make_unique<Impl>(nullptr, hotkey_service::Hotkey{0, hotkey_service::Code::Space, id}));
}

// Each call creates its own manager. On any failure that manager is dropped before anything is
// registered, and the error names the step that failed.
Result<HotkeyRegistration> register_hotkey(const HotkeyConfig& config) {
  auto manager = hotkey_service::GlobalHotkeyManager::create();
  if (!manager) return fail(fmt::format("Failed to create hotkey manager: {}", manager.error()));

  const auto key = parse_key(config.key);
  if (!key)
    return fail(fmt::format("Unknown key: '{}'. Use key names like F5, Space, Insert, A-Z, 0-9, etc.", config.key));

  const auto modifiers = modifier_bits(config);
  // The id is derived from the same modifiers and key, e.g. Ctrl+Shift+Space gives (0x208 << 16) |
  // Space's number. The listener compares event ids against it.
  const hotkey_service::Hotkey hotkey{modifiers, *key, hotkey_id(modifiers, *key)};
  if (auto registered = (*manager)->register_hotkey(hotkey); !registered)
    return fail(fmt::format("Failed to register hotkey {}: {}", hotkey_display(config), registered.error()));

  VQ_INFO(log::kHotkey, "Global hotkey registered: {} (id: {})", hotkey_display(config), hotkey.id);
  return HotkeyRegistration(std::make_unique<HotkeyRegistration::Impl>(std::move(*manager), hotkey));
}

Result<HotkeyRegistration> register_saved_hotkey() { return register_hotkey(load_hotkey_config()); }

Result<std::string> set_hotkey(Guarded<std::optional<HotkeyRegistration>>& live_group,
                               Guarded<HotkeyConfig>& config_group, const HotkeyConfig& config) {
  // Registering before touching the live group means a rejected key or a failed registration
  // leaves the old hotkey in place.
  auto registration = register_hotkey(config);
  if (!registration) return fail(registration.error());
  const std::uint32_t id = registration->id();

  {
    auto live = live_group.lock();
    live->reset();  // the old hotkey goes first, with its log record
    live->emplace(std::move(*registration));
  }

  // A failed save returns its error with the new hotkey already live and config_group still
  // holding the old record.
  if (auto saved = save_hotkey_config(config); !saved) return fail(saved.error());

  std::string display = hotkey_display(config);
  {
    // The shown record changes only after the save succeeded.
    auto current = config_group.lock();
    *current = config;
  }
  VQ_INFO(log::kApp, "Hotkey changed to: {} (id: {})", display, id);
  return display;
}

}  // namespace vq::hotkey
