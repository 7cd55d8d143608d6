#pragma once
// The hotkey record, its default, its JSON forms and its display text.
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "platform/json/json.hpp"
#include "settings/config_store.hpp"

namespace vq::hotkey {

struct HotkeyConfig {
  std::string key;  // key name as received: no trimming, no change of case
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool operator==(const HotkeyConfig&) const = default;
};

HotkeyConfig default_hotkey_config();  // Ctrl+Shift+Space

// "Ctrl", "Alt", "Shift" (when set, in this order), then the key, joined with "+".
std::string hotkey_display(const HotkeyConfig& config);

// Compact {"key":..,"ctrl":..,"shift":..,"alt":..}.
std::string serialize_hotkey_config(const HotkeyConfig& config);

// Readers of a parsed value (members visited in the sorted order of a parsed object).
Result<HotkeyConfig> read_hotkey_config_object(const json::Json& object);
Result<HotkeyConfig> read_hotkey_config_array(const json::Json& array);
// Chooses the reader by the value's type; anything else: invalid type, expected struct HotkeyConfig.
Result<HotkeyConfig> read_hotkey_config(const json::Json& value);

// Reads a whole JSON text: members visited in text order, a repeated member refused,
// only white space after the value.
Result<HotkeyConfig> read_hotkey_config_text(std::string_view text);

// The stored hotkey record (in config.json), or the default one when the file holds none;
// the second as that reading of the file holds it.
HotkeyConfig load_hotkey_config();
HotkeyConfig load_hotkey_config(const settings::ConfigSnapshot& config);

// Sets "key", "ctrl", "shift" and "alt". Errors: "Failed to create config dir: {}",
// "Failed to serialize config: {}", "Failed to write config: {}".
Status save_hotkey_config(const HotkeyConfig& config);

}  // namespace vq::hotkey
