#pragma once
// The window's commands that read, refresh and end the sign-in.
#include "account/auth_state.hpp"
#include "account/auth_status.hpp"
#include "lib/guarded.hpp"
#include "lib/result.hpp"

namespace vq::account {

// The sign-in as it is now. Never fails.
AuthStatus get_auth_status(Guarded<AuthState>& auth);

// Asks for the profile when signed in (no request otherwise), then answers the sign-in as it
// is afterwards. Never fails.
AuthStatus refresh_auth_status(Guarded<AuthState>& auth);

// Clears the sign-in in memory, then removes the stored token. Sends nothing to the backend.
// Error: the settings store's text (the sign-in stays cleared in memory).
Status logout(Guarded<AuthState>& auth);

}  // namespace vq::account
