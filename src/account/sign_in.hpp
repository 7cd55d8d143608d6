#pragma once
// E-mail sign-in: ask the backend to mail a code, then exchange the code for a token.
#include <string_view>

#include "account/auth_state.hpp"
#include "account/auth_status.hpp"
#include "lib/guarded.hpp"
#include "lib/result.hpp"

namespace vq::account {

// POST "/api/auth/login" with {"email": <as typed>}. Changes nothing.
// Errors: "Login request failed: {}", "Login error ({}): {}".
Status login(Guarded<AuthState>& auth, std::string_view email);

// GET "/api/auth/verify?token=<code, percent-encoded>"; stores the token, signs in and asks
// for the profile; answers the sign-in as that profile request left it. Errors: "Verify request failed: {}", "Verify
// error ({}): {}", "Invalid verify response", "No token in verify response", or the settings store's text.
Result<AuthStatus> verify_token(Guarded<AuthState>& auth, std::string_view code);

}  // namespace vq::account
