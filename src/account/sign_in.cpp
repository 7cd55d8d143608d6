/*
 * Carries out the e-mail sign-in against the backend. login asks the backend for a code, and
 * verify_token exchanges that code for a session token, stores it and then fetches the profile.
 * refresh_profile then sets the address or ends the sign-in according to the profile answer. The
 * base URL is read once under the auth lock and used for the whole exchange. Token writes to the
 * config store and to the group run under sign_in_write_mutex, taken before the group lock.
 */
#include "account/sign_in.hpp"

#include <fmt/format.h>

#include "account/backend_client.hpp"
#include "account/backend_requests.hpp"
#include "lib/log.hpp"
#include "platform/http/body_text.hpp"
#include "platform/json/json.hpp"
#include "settings/config_store.hpp"

namespace vq::account {
namespace {

// Returns a copy, so the lock is released before any request goes out.
std::string base_url_of(Guarded<AuthState>& auth) { return auth.lock()->backend_url; }

bool is_success(int status) { return status >= 200 && status <= 299; }

bool holds(const AuthState& auth, std::string_view token) { return auth.auth_token && *auth.auth_token == token; }

}  // namespace

Status login(Guarded<AuthState>& auth, std::string_view email) {
  std::string base_url = base_url_of(auth);

  json::Json body = json::Json::object();
  body["email"] = std::string(email);
  http::Request request;
  request.method = "POST";
  request.url = request_url(base_url, "/api/auth/login");
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::to_compact(body);

  auto answer = backend_send(backend_client(), request);
  if (!answer) return fail(fmt::format("Login request failed: {}", answer.error().message));
  // Any status outside 200-299 fails with its status text and an excerpt of the body; a 2xx body
  // is not read.
  if (!is_success(answer->status))
    return fail(fmt::format("Login error ({}): {}", http::status_text(answer->status), http::excerpt(answer->body)));
  return {};
}

Result<AuthStatus> verify_token(Guarded<AuthState>& auth, std::string_view code) {
  std::string base_url = base_url_of(auth);

  http::Request request;
  request.method = "GET";
  // The code is percent-encoded so it stays a single query value; for example "a&b" becomes
  // "a%26b".
  request.url = request_url(base_url, "/api/auth/verify?token=" + percent_encode(code));

  auto answer = backend_send(backend_client(), request);
  if (!answer) return fail(fmt::format("Verify request failed: {}", answer.error().message));
  if (!is_success(answer->status))
    return fail(fmt::format("Verify error ({}): {}", http::status_text(answer->status), http::excerpt(answer->body)));
  auto token = read_verify_answer(answer->body);
  if (!token) return fail(token.error());

  {
    std::lock_guard writes(sign_in_write_mutex());
    // Stored first: a token the store refuses leaves the user signed out.
    if (auto stored = settings::config_set("auth_token", json::Json(*token)); !stored) return fail(stored.error());
    // Only the token is set here; the address is left for the profile request to fill in.
    auth.lock()->auth_token = *token;
  }

  // Runs with no lock held; the profile request takes the locks it needs only once its answer has
  // arrived.
  refresh_profile(auth, *token, base_url);

  // The sign-in as the profile request left it: a refusal there has already signed out.
  return auth_status_of(*auth.lock());
}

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
    // The write mutex is taken before the group lock and held through the config write, the same
    // order verify_token uses when storing.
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
  // Any other status, such as 500, leaves the sign-in unchanged.
  if (status < 200 || status > 299) return;

  auto email = read_profile_answer(answer->body);

  // The token is checked again under the lock, since the group may have changed while the request
  // was out.
  auto group = auth.lock();
  if (email && holds(*group, token)) group->email = std::move(*email);
}

}  // namespace vq::account
