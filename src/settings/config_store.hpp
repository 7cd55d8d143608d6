#pragma once
// config.json: the one per-user settings file. Every read opens and parses the file, every
// write merges one member into the stored object and rewrites the whole file. "api_key" and
// "auth_token" live in protected storage instead (a plain value left in the file is still
// read, and the next write of that key moves it). All file access is serialised by one
// process-wide lock, the innermost lock of the program.
#include <filesystem>
#include <optional>
#include <string_view>

#include "hotkey/hotkey_config.hpp"
#include "lib/result.hpp"
#include "platform/json/json.hpp"

namespace vq::settings {

// <local application-data folder, else ".">/VelquorAI/config.json, computed on every call.
std::filesystem::path config_path();

// The value stored under the key; nothing when absent, null, or the file is unusable.
std::optional<json::Json> config_get(std::string_view key);

// Merges one member and rewrites the file. Errors: "Failed to create config dir: {}",
// "Failed to serialize: {}", "Failed to write config: {}".
Status config_set(std::string_view key, json::Json value);

// The stored hotkey record, or the default one when the file holds none.
hotkey::HotkeyConfig load_hotkey_config();

// Sets "key", "ctrl", "shift" and "alt". Errors: "Failed to create config dir: {}",
// "Failed to serialize config: {}", "Failed to write config: {}".
Status save_hotkey_config(const hotkey::HotkeyConfig& config);

}  // namespace vq::settings
