#pragma once
// Key names of the hotkey record, the modifier bits and the hotkey's id.
#include <cstdint>
#include <optional>
#include <string_view>

#include "hotkey/hotkey_config.hpp"
#include "platform/hotkey_service/hotkey.hpp"

namespace vq::hotkey {

// The key a name stands for: whole text, case-sensitive, nothing trimmed.
std::optional<hotkey_service::Code> parse_key(std::string_view name);

// alt 0x1, ctrl 0x8, shift 0x200; 0 when no flag is set.
std::uint32_t modifier_bits(const HotkeyConfig& config);

// (modifier bits << 16) | key number.
std::uint32_t hotkey_id(std::uint32_t modifiers, hotkey_service::Code key);

}  // namespace vq::hotkey
