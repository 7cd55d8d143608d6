#include "platform/hotkey_service/own_grabs.hpp"

#include <algorithm>
#include <mutex>

namespace vq::hotkey_service {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<GrabbedKey> keys;
};

Registry& registry() {
  // Never destroyed: a manager may let go of its grabs while the process ends.
  static auto* r = new Registry;
  return *r;
}

}  // namespace

std::vector<GrabbedKey> grabbed_keys() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.keys;
}

void add_grabbed_keys(const std::vector<GrabbedKey>& keys) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.keys.insert(r.keys.end(), keys.begin(), keys.end());
}

void remove_grabbed_keys(const std::vector<GrabbedKey>& keys) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& key : keys)
    if (auto it = std::find(r.keys.begin(), r.keys.end(), key); it != r.keys.end()) r.keys.erase(it);
}

}  // namespace vq::hotkey_service
