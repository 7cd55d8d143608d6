#pragma once
// The profile request: fetches the signed-in user's e-mail address, or ends the sign-in when
// the backend no longer accepts the token.
#include <string_view>

#include "account/auth_state.hpp"
#include "lib/guarded.hpp"
#include "lib/result.hpp"

namespace vq::account {

// Asks "/api/auth/me" with the token and applies the answer to the group, but only while
// the group still holds that token: a late answer never touches a newer sign-in or sign-out.
// No answer: a warning; 401/403: token and address cleared and the stored token removed;
// 200-299 with an address: the address set; anything else: no change.
void refresh_profile(Guarded<AuthState>& auth, std::string_view token, std::string_view base_url);

}  // namespace vq::account
