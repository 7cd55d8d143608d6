#pragma once
#include <optional>
#include <string>

namespace vq::account {

// The sign-in as held in the `auth` group of the application state.
struct AuthState {
  std::optional<std::string> auth_token;  // present = signed in; never logged or shown
  std::optional<std::string> email;       // cleared together with the token
  std::string backend_url;                // as configured; trailing "/" not yet removed
};

// A complete copy, taken while the caller holds the `auth` lock.
inline AuthState clone_auth(const AuthState& auth) { return auth; }

}  // namespace vq::account
