#include "settings/config_store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "lib/log.hpp"
#include "platform/folders/folders.hpp"
#include "platform/secrets/secrets.hpp"
#include "platform/unicode/unicode.hpp"

namespace vq::settings {

namespace {

namespace fs = std::filesystem;

// See the lock table in app/app_state.hpp.
std::mutex g_file_mutex;

bool is_protected(std::string_view key) { return key == "api_key" || key == "auth_token"; }

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// What the readers find in the file.
struct Reading {
  std::optional<std::string> text;   // the whole text, when readable, UTF-8 and within the bounds
  std::optional<json::Json> object;  // the stored object, when the text holds one
  bool refused = false;              // a file with content the readers cannot use: kept before a write
  // Why the file could not be read at all (the system's description). Its content is unknown
  // and may well be every setting, so no write may replace it.
  std::optional<std::string> error;
};

Reading read_file(const fs::path& path) {
  Reading r;
  // A file that is not there (or went away meanwhile) is no error: there is nothing to keep.
  auto failed = [&r](int err) {
    if (err != ENOENT) r.error = errno_text(err);
    return std::move(r);
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return r;
  // A settings file is a few hundred bytes: never load or parse a huge one.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxConfigBytes) {
    r.refused = true;
    return r;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxConfigBytes) {  // grew while being read
      ::close(fd);
      r.refused = true;
      return r;
    }
  }
  ::close(fd);
  r.refused = !blank(text);
  if (!unicode::is_valid_utf8(text) || json::nesting_depth(text) > kMaxConfigDepth) return r;
  r.text = std::move(text);
  if (auto value = json::parse(*r.text); value && value->is_object()) {
    r.object = std::move(*value);
    r.refused = false;
  }
  return r;
}

// What a direct write would change: config.json itself, or the file its symlink (chain)
// points to, existing or not.
Result<fs::path> write_target(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    fs::path link = fs::read_symlink(p, ec);
    if (ec) return fail(ec.message());
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return fail(errno_text(ELOOP));
}

// The refusals a direct write would meet: a folder in the file's place, or a file the user
// may not write (read-only, or on a read-only file system).
Status check_writable(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return {};  // the write creates it
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(errno_text(errno));
  return {};
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // A file system without the flag: look first.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Moves a file the readers refuse out of the way, so that replacing it loses nothing.
Result<fs::path> keep_aside(const fs::path& target) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = target.filename().string() + ".unreadable-" + stamp;
  for (int n = 0; n < 100; ++n) {
    fs::path aside = target.parent_path() / (n == 0 ? base : fmt::format("{}-{}", base, n));
    if (rename_no_replace(target, aside)) return aside;
    if (errno != EEXIST) return fail(errno_text(errno));
  }
  return fail(errno_text(EEXIST));
}

Status create_parent(const fs::path& path) {
  if (!path.has_parent_path()) return {};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("Failed to create config dir: {}", ec.message()));
  return {};
}

// The temporary files of this store: "." + file name + "." + six characters.
std::string temp_prefix(const fs::path& file) { return "." + file.filename().string() + "."; }

// Writes the text to a temporary file beside config.json, flushes it to the disk and renames
// it over config.json, so that a crash or a full disk never leaves a half-written file.
// The temporary file stays locked while it exists: the start-up clean-up leaves it alone.
// The error text is the system's description.
Status replace_file(const fs::path& path, std::string_view text) {
  fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string temp = (folder / (temp_prefix(path) + "XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  ::flock(fd, LOCK_EX);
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

// Reads the stored object, lets `change` set its members and writes the object back; a file
// the readers refuse is kept aside first, one that cannot be read is left as it is.
// `serialize_error` names the step in its error.
Status update_file(std::string_view serialize_error, const std::function<void(json::Json&)>& change) {
  fs::path path = config_path();
  if (auto made = create_parent(path); !made) return made;
  auto target = write_target(path);
  if (!target) return fail(fmt::format("Failed to write config: {}", target.error()));
  Reading stored = read_file(*target);
  if (stored.error) return fail(fmt::format("Failed to write config: {}", *stored.error));
  bool keep = stored.refused;
  const bool carried = stored.object.has_value() && !stored.object->empty();
  json::Json object = stored.object ? std::move(*stored.object) : json::Json::object();
  change(object);
  auto text = json::to_pretty(object);
  if (text && text->size() > kMaxConfigBytes && carried) {
    // What the file held would come back larger than the readers take: keep it aside and
    // start again from the new members alone.
    keep = true;
    object = json::Json::object();
    change(object);
    text = json::to_pretty(object);
  }
  if (text && text->size() > kMaxConfigBytes) text = fail(fmt::format("more than {} bytes", kMaxConfigBytes));
  if (!text) return fail(fmt::format("{}: {}", serialize_error, text.error()));
  if (auto writable = check_writable(*target); !writable)
    return fail(fmt::format("Failed to write config: {}", writable.error()));
  std::optional<fs::path> kept;
  if (keep) {
    auto aside = keep_aside(*target);
    if (!aside) return fail(fmt::format("Failed to write config: {}", aside.error()));
    kept = std::move(*aside);
  }
  if (auto written = replace_file(*target, *text); !written) {
    if (kept) (void)rename_no_replace(*kept, *target);
    return fail(fmt::format("Failed to write config: {}", written.error()));
  }
  if (kept) VQ_WARN(log::kApp, "Unreadable config.json kept as {}", kept->string());
  return {};
}

// A protected key's value in protected storage. When that storage cannot be read, the file is
// read as for any other key.
std::optional<json::Json> protected_value(std::string_view key) {
  if (!is_protected(key)) return std::nullopt;
  if (auto stored = secrets::load(key); stored && *stored) return json::Json(**stored);
  return std::nullopt;
}

// A member of the stored object; null counts as absent.
std::optional<json::Json> member(const std::optional<json::Json>& object, std::string_view key) {
  if (!object) return std::nullopt;
  auto it = object->find(std::string(key));
  if (it == object->end() || it->is_null()) return std::nullopt;
  return *it;
}

}  // namespace

fs::path config_path() {
  fs::path folder = folders::local_data_dir().value_or(fs::path("."));
  return folder / "VelquorAI" / "config.json";
}

std::optional<json::Json> config_get(std::string_view key) {
  std::lock_guard lock(g_file_mutex);
  if (auto stored = protected_value(key)) return stored;
  return member(read_file(config_path()).object, key);
}

Status config_set(std::string_view key, json::Json value) {
  std::lock_guard lock(g_file_mutex);
  if (!is_protected(key))
    return update_file("Failed to serialize", [&](json::Json& object) { object[std::string(key)] = value; });

  const fs::path path = config_path();
  if (auto made = create_parent(path); !made) return made;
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
  // The file is rewritten only to drop a plain value left in it.
  auto target = write_target(path);
  if (!target) return {};
  // A file that cannot be read may hold a plain copy: the rewrite says why it failed.
  auto stored = read_file(*target);
  if (!stored.error && (!stored.object || !stored.object->contains(std::string(key)))) return {};
  auto removed = update_file("Failed to serialize", [&](json::Json& object) { object.erase(std::string(key)); });
  if (removed || !value.is_string()) return removed;
  // The new value is stored and is what every reader answers; only the stale copy is left.
  VQ_WARN(log::kApp, "The old value of {} could not be removed from config.json: {}", key, removed.error());
  return {};
}

std::optional<std::string> config_text() {
  std::lock_guard lock(g_file_mutex);
  return read_file(config_path()).text;
}

Status config_set_members(const json::Json& members) {
  std::lock_guard lock(g_file_mutex);
  return update_file("Failed to serialize config", [&](json::Json& object) {
    for (const auto& [key, value] : members.items()) object[key] = value;
  });
}

ConfigSnapshot read_config() {
  std::lock_guard lock(g_file_mutex);
  Reading reading = read_file(config_path());
  ConfigSnapshot snapshot;
  snapshot.text_ = std::move(reading.text);
  snapshot.object_ = std::move(reading.object);
  return snapshot;
}

std::optional<json::Json> ConfigSnapshot::get(std::string_view key) const {
  if (auto stored = protected_value(key)) return stored;
  return member(object_, key);
}

void move_plain_secrets() {
  std::lock_guard lock(g_file_mutex);
  auto target = write_target(config_path());
  if (!target) return;
  auto stored = read_file(*target).object;
  if (!stored) return;
  struct Moved {
    std::string key;
    bool held;  // protected storage had a value of its own: only the plain copy goes
  };
  std::vector<Moved> moved;
  for (std::string key : {"api_key", "auth_token"}) {
    auto plain = stored->find(key);
    if (plain == stored->end() || !plain->is_string()) continue;
    auto held = secrets::load(key);
    Status kept = held ? Status{} : fail(held.error());
    if (held && !*held) kept = secrets::store(key, plain->get_ref<const std::string&>());
    if (!kept) {
      VQ_WARN(log::kApp, "The plain {} stays in config.json: {}", key, kept.error());
      continue;
    }
    moved.push_back({key, held && *held});
  }
  if (moved.empty()) return;
  auto removed = update_file("Failed to serialize", [&](json::Json& object) {
    for (const auto& m : moved) object.erase(m.key);
  });
  for (const auto& m : moved) {
    if (!removed)
      VQ_WARN(log::kApp, "The plain {} stays in config.json: {}", m.key, removed.error());
    else if (m.held)
      VQ_INFO(log::kApp, "Removed the plain {} from config.json: the keyring holds its value", m.key);
    else
      VQ_INFO(log::kApp, "Moved the plain {} from config.json into the keyring", m.key);
  }
}

void remove_stale_temp_files() {
  std::lock_guard lock(g_file_mutex);
  const fs::path path = config_path();
  std::vector<fs::path> files{path};
  if (auto target = write_target(path); target && *target != path) files.push_back(*target);
  for (const auto& file : files) {
    const std::string prefix = temp_prefix(file);
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path entry = it->path();
      const std::string name = entry.filename().string();
      if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
      int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) continue;
      // A writer holds the lock on its file until it is renamed; one killed mid-write does not.
      struct stat opened {
      }, named{};
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
          ::lstat(entry.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
        ::unlink(entry.c_str());
      ::close(fd);
    }
  }
}

}  // namespace vq::settings
