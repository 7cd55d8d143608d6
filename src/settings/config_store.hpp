#pragma once
// config.json: the one per-user settings file. Every read opens and parses the file, every
// write merges one member into the stored object and rewrites the whole file. "api_key" and
// "auth_token" live in protected storage instead (a plain value left in the file is still
// read until it moves: at start, or at the next write of that key). All file access is
// serialised by one process-wide lock (its place among the program's locks: the lock table in
// app/app_state.hpp).
//
// A file the reader refuses (damaged, not an object, larger than kMaxConfigBytes or nested
// deeper than kMaxConfigDepth) reads as empty; the first write that would replace it renames
// it aside to "config.json.unreadable-<date>-<time>" first, with a warning. A file that
// cannot be read at all (no permission, an I/O error, no file descriptor left) reads as empty
// too, but every write fails with the system's text and leaves it as it is. Writes go
// through a symlinked config.json to its target and fail on a file the user cannot write.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "platform/json/json.hpp"

namespace vq::settings {

// Far above any settings file; a larger or deeper one counts as damaged.
inline constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
inline constexpr std::size_t kMaxConfigDepth = 32;

// <local application-data folder, else ".">/VelquorAI/config.json, computed on every call.
std::filesystem::path config_path();

// The value stored under the key; nothing when absent, null, or the file is unusable.
std::optional<json::Json> config_get(std::string_view key);

// Merges one member and rewrites the file. Errors: "Failed to create config dir: {}",
// "Failed to serialize: {}", "Failed to write config: {}".
Status config_set(std::string_view key, json::Json value);

// The whole text of the file, when it is readable, UTF-8 and within the bounds: for a reader
// that needs the members in text order.
std::optional<std::string> config_text();

// Merges every member of the object `members` (no protected key) in one rewrite. Errors:
// "Failed to create config dir: {}", "Failed to serialize config: {}", "Failed to write config: {}".
Status config_set_members(const json::Json& members);

// One reading of config.json for the set-up, which needs many keys at once. Answers as
// config_get and config_text would have at the moment it was read.
class ConfigSnapshot {
 public:
  std::optional<json::Json> get(std::string_view key) const;
  const std::optional<std::string>& text() const { return text_; }

 private:
  friend ConfigSnapshot read_config();
  std::optional<std::string> text_;
  std::optional<json::Json> object_;
};
ConfigSnapshot read_config();

// Moves a plain "api_key" or "auth_token" string that config.json still holds from an older
// version into protected storage and drops it from the file; when protected storage holds a
// value for the key already, that value stays and only the plain copy goes. When either step
// fails, the file keeps the plain value, which is still read, and the log says why. Asks
// protected storage only when the file holds such a value. Called once at start.
void move_plain_secrets();

// Removes the temporary files of writes that were killed before they finished (a write in
// progress in another process keeps its own). Called once at start.
void remove_stale_temp_files();

}  // namespace vq::settings
