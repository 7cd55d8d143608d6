#pragma once
// One sign-in against the fake backend: fresh per-user folders, protected storage in memory,
// a log capture and the `auth` group as set-up builds it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "account/auth_state.hpp"
#include "integration/account/fake_backend.hpp"
#include "lib/guarded.hpp"
#include "lib/log.hpp"
#include "platform/secrets/memory_store.hpp"

namespace vq::testing {

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("HOME")) saved_home_ = v;
    if (const char* v = std::getenv("XDG_DATA_HOME")) saved_data_ = v;
    std::string tmpl = (std::filesystem::temp_directory_path() / "vq-account-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    store_ = std::make_shared<secrets::MemoryStore>();
    secrets::set_store(store_);
  }
  void TearDown() override {
    secrets::set_store(nullptr);
    restore("HOME", saved_home_);
    restore("XDG_DATA_HOME", saved_data_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // The token as protected storage holds it.
  std::optional<std::string> stored_token() const {
    auto all = store_->contents();
    auto it = all.find("auth_token");
    return it == all.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::string config_text() const {
    std::ifstream in(root_ / "data" / "VelquorAI" / "config.json", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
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
  std::shared_ptr<secrets::MemoryStore> store_;
  log::Capture capture_;
  std::filesystem::path root_;

 private:
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> saved_home_, saved_data_;
};

}  // namespace vq::testing
