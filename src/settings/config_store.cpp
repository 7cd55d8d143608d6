#include "settings/config_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/folders/folders.hpp"
#include "platform/secrets/secrets.hpp"
#include "platform/unicode/unicode.hpp"

namespace vq::settings {

namespace {

namespace fs = std::filesystem;

// The innermost lock of the program: no other lock is taken while it is held.
std::mutex g_file_mutex;

bool is_protected(std::string_view key) { return key == "api_key" || key == "auth_token"; }

// The whole file as text; nothing when it is missing, cannot be read or is not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(buffer).str();
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The stored object; nothing when the file is unusable or holds something other than an object.
std::optional<json::Json> read_object(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Status create_parent(const fs::path& path) {
  if (!path.has_parent_path()) return {};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("Failed to create config dir: {}", ec.message()));
  return {};
}

// Writes the text to a temporary file beside config.json, flushes it to the disk and renames
// it over config.json, so that a crash or a full disk never leaves a half-written file.
// The error text is the system's description.
Status replace_file(const fs::path& path, std::string_view text) {
  fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(errno_text(errno));
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file for the owner only; keep an existing file's permissions.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

fs::path config_path() {
  fs::path folder = folders::local_data_dir().value_or(fs::path("."));
  return folder / "VelquorAI" / "config.json";
}

std::optional<json::Json> config_get(std::string_view key) {
  std::lock_guard lock(g_file_mutex);
  if (is_protected(key)) {
    // When protected storage cannot be read, the file is read as for any other key.
    if (auto stored = secrets::load(key); stored && *stored) return json::Json(**stored);
  }
  auto object = read_object(config_path());
  if (!object) return std::nullopt;
  auto it = object->find(std::string(key));
  if (it == object->end() || it->is_null()) return std::nullopt;
  return *it;
}

Status config_set(std::string_view key, json::Json value) {
  std::lock_guard lock(g_file_mutex);
  fs::path path = config_path();
  if (auto made = create_parent(path); !made) return made;
  json::Json object = read_object(path).value_or(json::Json::object());
  if (is_protected(key)) {
    // A secret never goes into the file: a string moves to protected storage, null deletes it.
    Status moved;
    if (value.is_string()) {
      moved = secrets::store(key, value.get_ref<const std::string&>());
    } else if (value.is_null()) {
      moved = secrets::remove(key);
    } else {
      moved = fail(fmt::format("{} must be a string or null", key));
    }
    if (!moved) return fail(fmt::format("Failed to write config: {}", moved.error()));
    object.erase(std::string(key));
  } else {
    object[std::string(key)] = std::move(value);
  }
  auto text = json::to_pretty(object);
  if (!text) return fail(fmt::format("Failed to serialize: {}", text.error()));
  if (auto written = replace_file(path, *text); !written)
    return fail(fmt::format("Failed to write config: {}", written.error()));
  return {};
}

hotkey::HotkeyConfig load_hotkey_config() {
  std::lock_guard lock(g_file_mutex);
  auto text = read_text(config_path());
  if (!text) return hotkey::default_hotkey_config();
  auto record = hotkey::read_hotkey_config_text(*text);
  if (!record) return hotkey::default_hotkey_config();
  return std::move(*record);
}

Status save_hotkey_config(const hotkey::HotkeyConfig& config) {
  std::lock_guard lock(g_file_mutex);
  fs::path path = config_path();
  if (auto made = create_parent(path); !made) return made;
  json::Json object = read_object(path).value_or(json::Json::object());
  object["key"] = config.key;
  object["ctrl"] = config.ctrl;
  object["shift"] = config.shift;
  object["alt"] = config.alt;
  auto text = json::to_pretty(object);
  if (!text) return fail(fmt::format("Failed to serialize config: {}", text.error()));
  if (auto written = replace_file(path, *text); !written)
    return fail(fmt::format("Failed to write config: {}", written.error()));
  return {};
}

}  // namespace vq::settings
