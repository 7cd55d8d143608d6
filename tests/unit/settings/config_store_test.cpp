#include "settings/config_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "support/config_dir.hpp"

namespace vq::settings {
namespace {

using json::Json;
using Store = vq::test::ConfigDirTest;

// What config_get answers for "language" and "hold_mode" for each file content.
struct FileCase {
  std::string bytes;
  std::optional<Json> language;
  std::optional<Json> hold_mode;
};

TEST_F(Store, ReadsOnlyAWellFormedObject) {
  const std::vector<FileCase> cases = {
      {R"({"language":"de","hold_mode":true})", Json("de"), Json(true)},
      {"\n\t {\"language\": \"de\"}\r\n ", Json("de"), std::nullopt},
      {R"({"language":null,"hold_mode":"yes"})", std::nullopt, Json("yes")},  // wrong type: the caller's business
      {R"({"language":{"nested":[1,2]}})", Json::parse(R"({"nested":[1,2]})"), std::nullopt},
      {R"({"Language":"de"})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
      {R"(["language","de"])", std::nullopt, std::nullopt},
      {R"("language")", std::nullopt, std::nullopt},
      {"42", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {R"({"language":"de"} x)", std::nullopt, std::nullopt},
      {R"({"language":"de"}{})", std::nullopt, std::nullopt},
      {R"({"language":"de",})", std::nullopt, std::nullopt},
      {"{\"language\":\"de\"} // comment", std::nullopt, std::nullopt},
      {"\xEF\xBB\xBF{\"language\":\"de\"}", std::nullopt, std::nullopt},
      {"{\"language\":\"d\xFF\"}", std::nullopt, std::nullopt},
      {"{\"hold_mode\":true, \"x\":\"\xC3\"}", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(c.bytes);
    EXPECT_EQ(config_get("language"), c.language) << c.bytes;
    EXPECT_EQ(config_get("hold_mode"), c.hold_mode) << c.bytes;
    EXPECT_EQ(file_text(), c.bytes) << "a read never touches the file";
  }
}

TEST_F(Store, NoFileNoFolderReadsNothingAndFirstWriteCreatesBoth) {
  EXPECT_EQ(config_get("language"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path().parent_path()));
  ASSERT_TRUE(config_set("language", Json("de")));
  EXPECT_EQ(file_text(), "{\n  \"language\": \"de\"\n}");
  EXPECT_EQ(config_get("language"), Json("de"));
}

TEST_F(Store, PathFollowsDataFolderElseCurrentFolder) {
  EXPECT_EQ(config_path(), path());
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(config_path(), root_ / "home" / ".local" / "share" / "VelquorAI" / "config.json");
  ::unsetenv("HOME");
  EXPECT_EQ(config_path(), std::filesystem::path(".") / "VelquorAI" / "config.json");

  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  auto written = config_set("language", Json("fr"));
  auto read = config_get("language");
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read, Json("fr"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "VelquorAI" / "config.json"));
}

// The exact bytes of the file after one write onto each starting content.
TEST_F(Store, WritesThePrettyFormMergingOneMember) {
  struct Row {
    std::optional<std::string> before;
    std::string key;
    Json value;
    std::string after;
  };
  const std::vector<Row> rows = {
      {R"({"hold_mode":true})", "language", Json("de"), "{\n  \"hold_mode\": true,\n  \"language\": \"de\"\n}"},
      {R"({"language":"en","zeta":1,"alpha":[1,{"b":2,"a":[]}],"empty":{}})", "language", Json("de"),
       "{\n  \"alpha\": [\n    1,\n    {\n      \"a\": [],\n      \"b\": 2\n    }\n  ],\n  \"empty\": {},\n"
       "  \"language\": \"de\",\n  \"zeta\": 1\n}"},
      {R"({"language":null})", "hold_mode", Json(false), "{\n  \"hold_mode\": false,\n  \"language\": null\n}"},
      {"[1,2]", "language", Json("de"), "{\n  \"language\": \"de\"\n}"},
      {"\"text\"", "language", Json("de"), "{\n  \"language\": \"de\"\n}"},
      {"null", "language", Json("de"), "{\n  \"language\": \"de\"\n}"},
      {"{broken", "language", Json("de"), "{\n  \"language\": \"de\"\n}"},
      {"\xEF\xBB\xBF{\"a\":1}", "language", Json("de"), "{\n  \"language\": \"de\"\n}"},
      {std::nullopt, "note", Json("line\nquote\" tab\t bell\x07 slash/ \xC3\xA9"),
       "{\n  \"note\": \"line\\nquote\\\" tab\\t bell\\u0007 slash/ \xC3\xA9\"\n}"},
      {std::nullopt, "word_count", Json(41u), "{\n  \"word_count\": 41\n}"},
      {std::nullopt, "n", Json(-3), "{\n  \"n\": -3\n}"},
      {std::nullopt, "x", Json(0.1), "{\n  \"x\": 0.1\n}"},
      {R"({"x":1})", "x", Json(nullptr), "{\n  \"x\": null\n}"},
      {std::nullopt, "obj", Json::object(), "{\n  \"obj\": {}\n}"},
  };
  for (const auto& r : rows) {
    std::filesystem::remove(path());
    if (r.before) write_file(*r.before);
    auto written = config_set(r.key, r.value);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(file_text(), r.after) << r.key;
  }
}

TEST_F(Store, ProtectedKeysLiveInProtectedStorage) {
  write_file(R"({"api_key":"plain-key","auth_token":"plain-token","language":"de"})");
  // A plain value left in the file is still read.
  EXPECT_EQ(config_get("api_key"), Json("plain-key"));
  EXPECT_EQ(config_get("auth_token"), Json("plain-token"));

  // The next write moves it; the file keeps everything else.
  ASSERT_TRUE(config_set("api_key", Json("gsk_new")));
  EXPECT_EQ(file_text(), "{\n  \"auth_token\": \"plain-token\",\n  \"language\": \"de\"\n}");
  EXPECT_EQ(secrets_->contents().at("api_key"), "gsk_new");
  EXPECT_EQ(config_get("api_key"), Json("gsk_new"));

  // A stored protected value wins over a hand-edited member.
  write_file(R"({"api_key":"stale","auth_token":"plain-token"})");
  EXPECT_EQ(config_get("api_key"), Json("gsk_new"));

  // Null deletes both the protected value and the member.
  ASSERT_TRUE(config_set("auth_token", Json(nullptr)));
  EXPECT_EQ(config_get("auth_token"), std::nullopt);
  EXPECT_EQ(file_text(), "{\n  \"api_key\": \"stale\"\n}");
  EXPECT_FALSE(secrets_->contents().contains("auth_token"));
  ASSERT_TRUE(config_set("auth_token", Json(nullptr))) << "deleting what is not stored is no error";
}

TEST_F(Store, ProtectedStorageFailures) {
  write_file(R"({"api_key":"plain-key","language":"de"})");
  const std::string before = *file_text();

  secrets_->fail_writes("the keyring is locked; unlock it and try again");
  auto written = config_set("api_key", Json("gsk_secret_value"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to write config: the keyring is locked; unlock it and try again");
  EXPECT_EQ(file_text(), before);
  EXPECT_FALSE(config_set("auth_token", Json(nullptr)));
  EXPECT_EQ(file_text(), before);
  secrets_->fail_writes(std::nullopt);

  // Only a string or null ever goes under a protected key, and never into the file.
  auto wrong = config_set("api_key", Json(42));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("Failed to write config: ")) << wrong.error();
  EXPECT_EQ(file_text(), before);

  // Unreadable protected storage: the file is read as for any key.
  ASSERT_TRUE(config_set("auth_token", Json("tok")));
  secrets_->fail_reads("no D-Bus session bus is available to reach the keyring");
  EXPECT_EQ(config_get("api_key"), Json("plain-key"));
  EXPECT_EQ(config_get("auth_token"), std::nullopt);
}

TEST_F(Store, WriteErrorsNameTheStepAndKeepTheFile) {
  // A value that is not UTF-8 cannot be written as JSON text.
  write_file(R"({"language":"de"})");
  auto bad = config_set("note", Json(std::string("\xFF\xFE")));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to serialize: ")) << bad.error();
  EXPECT_EQ(file_text(), R"({"language":"de"})");
  auto bad_hotkey = save_hotkey_config({"\xFF", true, false, false});
  ASSERT_FALSE(bad_hotkey);
  EXPECT_TRUE(bad_hotkey.error().starts_with("Failed to serialize config: ")) << bad_hotkey.error();
  EXPECT_EQ(file_text(), R"({"language":"de"})");

  // The config folder's place is taken by a file.
  std::filesystem::remove_all(path().parent_path());
  std::ofstream(path().parent_path()) << "not a folder";
  auto no_dir = config_set("language", Json("de"));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "Failed to create config dir: Not a directory");
  auto no_dir_hotkey = save_hotkey_config(hotkey::default_hotkey_config());
  ASSERT_FALSE(no_dir_hotkey);
  EXPECT_EQ(no_dir_hotkey.error(), "Failed to create config dir: Not a directory");
  std::filesystem::remove(path().parent_path());

  // config.json's place is taken by a folder.
  std::filesystem::create_directories(path());
  auto no_file = config_set("language", Json("de"));
  ASSERT_FALSE(no_file);
  EXPECT_TRUE(no_file.error().starts_with("Failed to write config: ")) << no_file.error();
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"}) << "no temporary file is left";
}

// A write that runs out of space must leave the previous settings whole.
TEST_F(Store, FailedWriteLeavesOldFileIntact) {
  write_file("{\n  \"language\": \"de\"\n}");
  const std::string before = *file_text();

  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64;  // like a nearly full disk
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = config_set("note", Json(std::string(500, 'x')));
  auto hotkey_written = save_hotkey_config({std::string(500, 'K'), true, true, true});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to write config: File too large");
  ASSERT_FALSE(hotkey_written);
  EXPECT_EQ(hotkey_written.error(), "Failed to write config: File too large");
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"}) << "no temporary file is left";
}

TEST_F(Store, KeepsThePermissionsOfAnExistingFile) {
  write_file("{}");
  std::filesystem::permissions(path(), std::filesystem::perms(0640));
  ASSERT_TRUE(config_set("language", Json("de")));
  EXPECT_EQ(std::filesystem::status(path()).permissions(), std::filesystem::perms(0640));
}

TEST_F(Store, LoadsHotkeyRecordOnlyWhenAllFourMembersAreValid) {
  struct Row {
    std::optional<std::string> bytes;
    hotkey::HotkeyConfig expected;
  };
  const auto def = hotkey::default_hotkey_config();
  const std::vector<Row> rows = {
      {std::nullopt, def},
      {R"({"language":"de","key":"F9","ctrl":false,"shift":false,"alt":true,"word_count":3})", {"F9", false, false, true}},
      {R"({"key":"F9","ctrl":false,"shift":false})", def},
      {R"({"key":"F9","ctrl":1,"shift":false,"alt":false})", def},
      {R"({"key":"F9","ctrl":false,"shift":false,"alt":false,"key":"F10"})", def},
      {R"({"key":"F9","ctrl":false,"shift":false,"alt":false} x)", def},
      {R"(["F9",false,false,true])", {"F9", false, false, true}},
      {"\xEF\xBB\xBF{\"key\":\"F9\",\"ctrl\":false,\"shift\":false,\"alt\":true}", def},
      {"{\"key\":\"F9\",\"ctrl\":false,\"shift\":false,\"alt\":true,\"x\":\"\xFF\"}", def},
      {"not json", def},
  };
  for (const auto& r : rows) {
    std::filesystem::remove(path());
    if (r.bytes) write_file(*r.bytes);
    EXPECT_EQ(load_hotkey_config(), r.expected) << r.bytes.value_or("(no file)");
  }
}

TEST_F(Store, SavesHotkeyMembersBesideTheOtherSettings) {
  write_file(R"({"word_count":12,"language":"de","key":"Old"})");
  ASSERT_TRUE(save_hotkey_config({"F9", false, true, true}));
  EXPECT_EQ(file_text(),
            "{\n  \"alt\": true,\n  \"ctrl\": false,\n  \"key\": \"F9\",\n  \"language\": \"de\",\n"
            "  \"shift\": true,\n  \"word_count\": 12\n}");
  EXPECT_EQ(load_hotkey_config(), (hotkey::HotkeyConfig{"F9", false, true, true}));

  write_file("[\"garbage\"]");
  ASSERT_TRUE(save_hotkey_config(hotkey::default_hotkey_config()));
  EXPECT_EQ(file_text(), "{\n  \"alt\": false,\n  \"ctrl\": true,\n  \"key\": \"Space\",\n  \"shift\": true\n}");
}

}  // namespace
}  // namespace vq::settings
