/*
 * Forwards store, load and remove to one process-wide Store, held under a mutex and replaceable at
 * any time through set_store.
 */
#include "platform/secrets/secrets.hpp"

#include <mutex>

namespace vq::secrets {

namespace {
std::mutex g_mutex;
std::shared_ptr<Store> g_store;  // null: the Secret Service
}  // namespace

void set_store(std::shared_ptr<Store> store) {
  std::lock_guard lock(g_mutex);
  g_store = std::move(store);
}

std::shared_ptr<Store> current_store() {
  std::lock_guard lock(g_mutex);
  if (!g_store) g_store = secret_service_store();
  // The caller gets its own copy of the pointer, so the store stays alive for that call even if
  // set_store replaces it meanwhile.
  return g_store;
}

Status store(std::string_view key, std::string_view value) { return current_store()->store(key, value); }
Result<std::optional<std::string>> load(std::string_view key) { return current_store()->load(key); }
Status remove(std::string_view key) { return current_store()->remove(key); }

}  // namespace vq::secrets
