#pragma once
#include <array>
#include <string>
#include <string_view>

#include "lib/guarded.hpp"
#include "lib/result.hpp"

namespace vq::settings {

// The user's settings (the `settings` group of the application state).
struct Settings {
  std::string language = "en";
  bool hold_mode = false;
  bool auto_punctuation = true;
};

// The supported language codes, in the order the window lists them.
inline constexpr std::array<std::string_view, 30> kLanguages = {
    "en", "es", "fr", "de", "it", "pt", "nl", "ru", "zh", "ja", "ko", "ar", "hi", "tr", "pl",
    "sv", "da", "fi", "no", "uk", "cs", "ro", "hu", "el", "he", "th", "vi", "id", "ms", "tl"};

// Compact {"language":..,"hold_mode":..,"auto_punctuation":..}.
std::string serialize_settings(const Settings& settings);

// Body of the window command `set_language`.
Status set_language(Guarded<Settings>& settings, std::string_view language);
// Bodies of `set_hold_mode` and `set_auto_punctuation`: memory first, then config.json.
Status set_hold_mode(Guarded<Settings>& settings, bool enabled);
Status set_auto_punctuation(Guarded<Settings>& settings, bool enabled);

}  // namespace vq::settings
