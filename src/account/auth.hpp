#pragma once
// The sign-in as held in the `auth` group of the application state, the snapshot of it that the
// window receives, and the window's commands that read, refresh and end it.
#include <mutex>
#include <optional>
#include <string>

#include "lib/guarded.hpp"
#include "lib/result.hpp"

namespace vq::account {

// The sign-in as held in the `auth` group of the application state.
struct AuthState {
  std::optional<std::string> auth_token;  // present = signed in; never logged or shown
  std::optional<std::string> email;       // cleared together with the token
  std::string backend_url;                // as configured; trailing "/" not yet removed
};

// A complete copy, taken while the caller holds the `auth` lock.
inline AuthState clone_auth(const AuthState& auth) { return auth; }

struct AuthStatus {
  bool logged_in = false;
  std::optional<std::string> email;
  std::optional<std::string> auth_token;
};

// logged_in = a token is present; both texts copied.
AuthStatus auth_status_of(const AuthState& auth);

// {"logged_in":false,"email":null,"auth_token":null}: members in this order, compact.
std::string serialize_auth_status(AuthStatus status);

// Changes of the sign-in that touch both the `auth` group and the stored token (a new token,
// a sign-out, a refused token) take this lock around both steps, so that the stored token
// always ends as the one in memory, whichever of two overlapping changes comes last. Its
// place among the program's locks: the lock table in app/app_state.hpp.
std::mutex& sign_in_write_mutex();

// The sign-in as it is now. Never fails.
AuthStatus get_auth_status(Guarded<AuthState>& auth);

// Asks for the profile when signed in (no request otherwise), then answers the sign-in as it
// is afterwards. Never fails.
AuthStatus refresh_auth_status(Guarded<AuthState>& auth);

// Clears the sign-in in memory, then removes the stored token. Sends nothing to the backend.
// Error: the settings store's text (the sign-in stays cleared in memory).
Status logout(Guarded<AuthState>& auth);

}  // namespace vq::account
