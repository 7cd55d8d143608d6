#include "account/profile_refresh.hpp"

#include <fmt/format.h>

#include "account/backend_answers.hpp"
#include "account/backend_client.hpp"
#include "account/backend_url.hpp"
#include "account/sign_in_writes.hpp"
#include "lib/log.hpp"
#include "platform/json/json.hpp"
#include "settings/config_store.hpp"

namespace vq::account {
namespace {

bool holds(const AuthState& auth, std::string_view token) { return auth.auth_token && *auth.auth_token == token; }

}  // namespace

void refresh_profile(Guarded<AuthState>& auth, std::string_view token, std::string_view base_url) {
  http::Request request;
  request.method = "GET";
  request.url = request_url(base_url, "/api/auth/me");
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));

  auto answer = backend_send(backend_client(), request);
  if (!answer) {
    VQ_WARN(log::kApp, "Failed to reach backend for profile refresh: {}", answer.error().message);
    return;
  }

  int status = answer->status;
  if (status == 401 || status == 403) {
    std::lock_guard writes(sign_in_write_mutex());
    {
      auto group = auth.lock();
      // A sign-out or a new sign-in made meanwhile stays as it is.
      if (!holds(*group, token)) return;
      group->auth_token.reset();
      group->email.reset();
    }
    VQ_INFO(log::kApp, "Stored auth token is expired, clearing");
    // The next start checks a token that could not be removed again; nothing to report now.
    (void)settings::config_set("auth_token", json::Json(nullptr));
    return;
  }
  if (status < 200 || status > 299) return;

  auto email = read_profile_answer(answer->body);

  auto group = auth.lock();
  if (email && holds(*group, token)) group->email = std::move(*email);
}

}  // namespace vq::account
