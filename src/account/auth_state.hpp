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

}  // namespace vq::account
