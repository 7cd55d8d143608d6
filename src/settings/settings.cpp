/*
 * Validates each setting, applies it to the in-memory Settings under their lock and then persists
 * it to config.json through config_set; serialize_settings renders the three fields as compact
 * JSON.
 */
#include "settings/settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "settings/config_store.hpp"

namespace vq::settings {

namespace {

// Memory first, then the file; a failed persist is answered but nothing is rolled back.
template <class T, class Apply>
Status write_setting(Guarded<Settings>& settings, std::string_view key, T value, Apply apply) {
  {
    auto guard = settings.lock();
    apply(*guard, value);
  }
  // The guard's block has ended, so the settings lock is not held across the file write.
  return config_set(key, json::Json(std::move(value)));
}

}  // namespace

std::string serialize_settings(const Settings& settings) {
  // OrderedJson keeps insertion order, so the output always lists language, hold_mode and
  // auto_punctuation in that order.
  json::OrderedJson out = json::OrderedJson::object();
  out["language"] = settings.language;
  out["hold_mode"] = settings.hold_mode;
  out["auto_punctuation"] = settings.auto_punctuation;
  return json::to_compact(out);
}

Status set_language(Guarded<Settings>& settings, std::string_view language) {
  // Only codes in kLanguages pass; an unknown code returns before either memory or the file
  // changes.
  if (std::find(kLanguages.begin(), kLanguages.end(), language) == kLanguages.end())
    return fail(fmt::format("Unsupported language code: {}", language));
  return write_setting(settings, "language", std::string(language),
                       [](Settings& s, const std::string& v) { s.language = v; });
}

Status set_hold_mode(Guarded<Settings>& settings, bool enabled) {
  return write_setting(settings, "hold_mode", enabled, [](Settings& s, bool v) { s.hold_mode = v; });
}

Status set_auto_punctuation(Guarded<Settings>& settings, bool enabled) {
  return write_setting(settings, "auto_punctuation", enabled, [](Settings& s, bool v) { s.auto_punctuation = v; });
}

}  // namespace vq::settings
