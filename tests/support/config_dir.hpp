#pragma once
// Points the per-user folders (HOME, XDG_DATA_HOME) at a fresh temporary folder and protected
// storage at an in-memory store, for one test; both are put back afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/secrets/memory_store.hpp"

namespace vq::test {

// Puts an environment variable back as it was when this was made.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedEnv() {
    if (value_)
      ::setenv(name_, value_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> value_;
};

class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vq-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    secrets_ = std::make_shared<secrets::MemoryStore>();
    secrets::set_store(secrets_);
  }
  void TearDown() override {
    secrets::set_store(nullptr);
    if (root_.empty()) return;
    std::error_code ec;
    // A test may have taken the permissions away.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path config_folder() const { return root_ / "data" / "VelquorAI"; }
  std::filesystem::path path() const { return config_folder() / "config.json"; }

  void write_file(const std::string& bytes) const {
    std::filesystem::create_directories(path().parent_path());
    std::ofstream(path(), std::ios::binary) << bytes;
  }
  std::optional<std::string> file_text() const {
    std::ifstream in(path(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every entry of the config folder, to see that no temporary file is left behind.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(config_folder())) names.push_back(e.path().filename());
    return names;
  }

  std::filesystem::path root_;
  std::shared_ptr<secrets::MemoryStore> secrets_;
  SavedEnv home_{"HOME"}, xdg_{"XDG_DATA_HOME"};
};

}  // namespace vq::test
