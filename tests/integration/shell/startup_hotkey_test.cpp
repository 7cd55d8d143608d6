// The hotkey of the start on the test X server: the saved record, else the default one, and
// what each outcome leaves in config.json.
#include <gtest/gtest.h>

#include <filesystem>

#include "hotkey/hotkey_registration.hpp"
#include "lib/log.hpp"
#include "settings/config_store.hpp"
#include "shell/setup.hpp"
#include "support/config_dir.hpp"

namespace vq::shell {
namespace {

using hotkey::HotkeyConfig;

const HotkeyConfig kDefault{"Space", true, true, false};
const HotkeyConfig kSaved{"F5", true, false, true};
constexpr const char* kHeldDefault =
    "Failed to register hotkey Ctrl+Shift+Space: HotKey already registered: Ctrl+Shift+Space (id 34078782)";

class StartupHotkey : public vq::test::ConfigDirTest {
 protected:
  void SetUp() override {
    if (!std::getenv("VQ_TEST_X")) GTEST_SKIP() << "needs the test X server (VQ_TEST_X)";
    ConfigDirTest::SetUp();
  }
};

TEST_F(StartupHotkey, FallsBackToTheDefaultAndStoresItOnlyOnceItRegistered) {
  struct Case {
    const char* name;
    std::string file;                  // config.json as the start finds it
    bool saved_held;                   // another holder has the saved combination
    bool default_held;                 // ... and the default one
    bool registers;                    // the start ends with a live hotkey
    std::optional<std::string> after;  // config.json afterwards; nullopt: unchanged
  };
  const std::string kUser = R"({"alt":true,"ctrl":true,"key":"F5","language":"de","shift":false})";
  const std::vector<Case> cases = {
      {"saved free", kUser, false, false, true, std::nullopt},
      {"saved held, default free", kUser, true, false, true,
       "{\n  \"alt\": false,\n  \"ctrl\": true,\n  \"key\": \"Space\",\n  \"language\": \"de\",\n  \"shift\": true\n}"},
      {"both held", kUser, true, true, false, std::nullopt},
      // An unreadable file gives the default record; with the default held nothing is written.
      {"unreadable file, default held", R"({"language":"de","key":"F5",)", false, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config_folder());
    write_file(c.file);
    std::optional<hotkey::HotkeyRegistration> held_saved, held_default;
    if (c.saved_held) held_saved.emplace(std::move(*hotkey::register_hotkey(kSaved)));
    if (c.default_held) held_default.emplace(std::move(*hotkey::register_hotkey(kDefault)));

    log::Capture capture;
    const auto saved = hotkey::load_hotkey_config(settings::read_config());
    Guarded<HotkeyConfig> shown(saved);
    auto registration = register_startup_hotkey(saved, shown);

    EXPECT_EQ(registration.has_value(), c.registers);
    if (!c.registers) {
      EXPECT_EQ(registration.error(), kHeldDefault);
      EXPECT_TRUE(capture.contains(std::string("Failed to set up hotkey: ") + kHeldDefault));
    }
    const bool fell_back = c.saved_held || (saved == kDefault && c.default_held);
    EXPECT_EQ(*shown.lock(), fell_back ? kDefault : saved);
    EXPECT_EQ(file_text(), c.after.value_or(c.file));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"}) << "nothing kept aside, nothing left";
  }
}

}  // namespace
}  // namespace vq::shell
