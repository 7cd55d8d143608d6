#pragma once
// The snapshot of the sign-in that the window receives.
#include <optional>
#include <string>

#include "account/auth_state.hpp"

namespace vq::account {

struct AuthStatus {
  bool logged_in = false;
  std::optional<std::string> email;
  std::optional<std::string> auth_token;
};

// logged_in = a token is present; both texts copied.
AuthStatus auth_status_of(const AuthState& auth);

// {"logged_in":false,"email":null,"auth_token":null}: members in this order, compact.
std::string serialize_auth_status(AuthStatus status);

}  // namespace vq::account
