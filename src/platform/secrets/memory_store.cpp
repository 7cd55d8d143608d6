/*
 * Keeps key/value pairs in an ordered map, with one mutex taken by every member, including the
 * failure switches. Writes (store, remove) check the write error and load checks the read error
 * before the map is touched, so a set switch leaves the contents unchanged. contents() returns a
 * copy made under the lock.
 */
#include "platform/secrets/memory_store.hpp"

namespace vq::secrets {

Status MemoryStore::store(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (write_error_) return fail(*write_error_);
  // A duplicate key replaces the earlier value.
  values_.insert_or_assign(std::string(key), std::string(value));
  return {};
}

Result<std::optional<std::string>> MemoryStore::load(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (read_error_) return fail(*read_error_);
  // The transparent std::less<> comparator lets find take the string_view without building a
  // std::string.
  auto it = values_.find(key);
  if (it == values_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (write_error_) return fail(*write_error_);
  // Removing a key that was never stored still succeeds.
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
  return {};
}

void MemoryStore::fail_writes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}

void MemoryStore::fail_reads(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(error);
}

std::map<std::string, std::string, std::less<>> MemoryStore::contents() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace vq::secrets
