#pragma once
// Protected per-user storage for the secret settings (the API key and the sign-in token):
// the desktop's Secret Service (gnome-keyring, KWallet) through libsecret. Values are never
// part of an error text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vq::secrets {

// The storage behind the functions below; replaceable so that unit tests run without a keyring.
class Store {
 public:
  virtual ~Store() = default;
  virtual Status store(std::string_view key, std::string_view value) = 0;
  // nullopt: nothing stored under the key; an error: the storage cannot be read.
  virtual Result<std::optional<std::string>> load(std::string_view key) = 0;
  // Removing a key that is not stored succeeds.
  virtual Status remove(std::string_view key) = 0;
};

// The Secret Service store (schema "ai.velquor.VelquorAI", attribute "key").
std::shared_ptr<Store> secret_service_store();

// Installs the store used by the functions below; nullptr restores the Secret Service.
void set_store(std::shared_ptr<Store> store);
std::shared_ptr<Store> current_store();

Status store(std::string_view key, std::string_view value);
Result<std::optional<std::string>> load(std::string_view key);
Status remove(std::string_view key);

}  // namespace vq::secrets
