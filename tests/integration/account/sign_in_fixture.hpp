#pragma once
// One sign-in against the fake backend: fresh per-user folders, protected storage in memory,
// a log capture and the `auth` group as set-up builds it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "account/auth.hpp"
#include "lib/guarded.hpp"
#include "lib/log.hpp"
#include "support/config_dir.hpp"
#include "support/fake_backend.hpp"

namespace vq::test {

class SignInTest : public test::ConfigDirTest {
 protected:
  // The token as protected storage holds it.
  std::optional<std::string> stored_token() const {
    auto all = store_->contents();
    auto it = all.find("auth_token");
    return it == all.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::string config_text() const { return file_text().value_or(""); }
  // True when no log record and no config.json text holds the secret.
  ::testing::AssertionResult secret_kept(const std::string& secret) const {
    for (const auto& m : capture_.messages())
      if (m.find(secret) != std::string::npos) return ::testing::AssertionFailure() << "logged: " << m;
    if (config_text().find(secret) != std::string::npos) return ::testing::AssertionFailure() << "in config.json";
    return ::testing::AssertionSuccess();
  }
  void set_signed_in(const std::string& token, std::optional<std::string> email = std::nullopt) {
    auto g = auth_.lock();
    g->auth_token = token;
    g->email = std::move(email);
  }

  FakeBackend backend_;
  Guarded<account::AuthState> auth_{account::AuthState{std::nullopt, std::nullopt, backend_.url()}};
  // The in-memory protected storage, set up by the base fixture.
  std::shared_ptr<secrets::MemoryStore>& store_ = secrets_;
  log::Capture capture_;
};

}  // namespace vq::test
