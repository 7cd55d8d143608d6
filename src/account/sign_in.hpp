#pragma once
// E-mail sign-in: ask the backend to mail a code, then exchange the code for a token. The
// profile request: fetches the signed-in user's e-mail address, or ends the sign-in when the
// backend no longer accepts the token.
#include <string_view>

#include "account/auth.hpp"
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

// Asks "/api/auth/me" with the token and applies the answer to the group, but only while
// the group still holds that token: a late answer never touches a newer sign-in or sign-out.
// No answer: a warning; 401/403: token and address cleared and the stored token removed;
// 200-299 with an address: the address set; anything else: no change.
void refresh_profile(Guarded<AuthState>& auth, std::string_view token, std::string_view base_url);

}  // namespace vq::account
