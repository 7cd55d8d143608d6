/*
 * The window's sign-in commands: a read that copies under the `auth` lock, a refresh that requests
 * the profile from an unlocked copy and then reads again, and a logout that clears memory before
 * storing a null token.
 */
#include "account/auth_commands.hpp"

#include "account/profile_refresh.hpp"
#include "account/sign_in_writes.hpp"
#include "lib/log.hpp"
#include "platform/json/json.hpp"
#include "settings/config_store.hpp"

namespace vq::account {

AuthStatus get_auth_status(Guarded<AuthState>& auth) { return auth_status_of(*auth.lock()); }

AuthStatus refresh_auth_status(Guarded<AuthState>& auth) {
  // The lock drops at the end of this statement, so the request runs without it.
  AuthState copy = clone_auth(*auth.lock());
  if (copy.auth_token) refresh_profile(auth, *copy.auth_token, copy.backend_url);
  return get_auth_status(auth);
}

Status logout(Guarded<AuthState>& auth) {
  std::lock_guard writes(sign_in_write_mutex());
  {
    auto group = auth.lock();
    group->auth_token.reset();
    group->email.reset();
  }
  // Memory stays cleared even when storing fails.
  if (auto removed = settings::config_set("auth_token", json::Json(nullptr)); !removed) return removed;
  VQ_INFO(log::kApp, "User logged out");
  return {};
}

}  // namespace vq::account
