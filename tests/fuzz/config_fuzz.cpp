// config.json as the user or another program may leave it (any bytes) through every reader
// of the settings store, and through the step every setting write starts with: rewriting the
// stored object.
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "dictation/word_counter.hpp"
#include "fuzz_support.hpp"
#include "hotkey/hotkey_config.hpp"
#include "platform/json/json.hpp"
#include "platform/secrets/memory_store.hpp"
#include "platform/unicode/unicode.hpp"
#include "settings/config_store.hpp"
#include "whisper/groq_engine.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKeys[] = {
    "language",
    "hold_mode",
    "auto_punctuation",
    "auth_token",
    "api_key",
    "backend_url",
    "word_count",
    "word_count_month",
    "key",
    "ctrl",
    "shift",
    "alt",
    "",
};

// A throw-away data folder for the whole run, with protected storage kept in memory (and
// empty, so that the protected keys are read from the file too).
fs::path config_file() {
  static const fs::path file = [] {
    std::string folder = (fs::temp_directory_path() / "vq-fuzz-config-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    static const std::string root = folder;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root, ec);
    });
    ::setenv("HOME", (fs::path(folder) / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (fs::path(folder) / "data").c_str(), 1);
    vq::secrets::set_store(std::make_shared<vq::secrets::MemoryStore>());
    fs::create_directories(vq::settings::config_path().parent_path());
    return vq::settings::config_path();
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vq::test::quiet_logs();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(config_file(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  // Set-up's single reading answers as the readers of one key do.
  const auto snapshot = vq::settings::read_config();
  for (auto key : kKeys) {
    auto value = vq::settings::config_get(key);
    VQ_FUZZ_CHECK(!value || !value->is_null());
    VQ_FUZZ_CHECK(snapshot.get(key) == value);
  }
  (void)vq::whisper::load_api_key();
  using namespace std::chrono;
  (void)vq::dictation::load_word_count(sys_days{year{2026} / 3 / 15});
  const vq::hotkey::HotkeyConfig hotkey = vq::hotkey::load_hotkey_config();
  VQ_FUZZ_CHECK(vq::hotkey::load_hotkey_config(snapshot) == hotkey);

  auto parsed = vq::json::parse(text);
  // The two readers of the file agree on the stored hotkey: the one that streams the text
  // (which refuses repeated members) and the one over the parsed value.
  if (hotkey != vq::hotkey::default_hotkey_config()) {
    VQ_FUZZ_CHECK(parsed.has_value());
    auto record = vq::hotkey::read_hotkey_config(*parsed);
    VQ_FUZZ_CHECK(record.has_value() && *record == hotkey);
  }
  // Every write rewrites the whole stored object: whatever can be read can be written back.
  if (parsed && parsed->is_object() && vq::unicode::is_valid_utf8(text) &&
      vq::json::nesting_depth(text) <= vq::json::kMaxWriteDepth) {
    auto pretty = vq::json::to_pretty(*parsed);
    VQ_FUZZ_CHECK(pretty.has_value());
    auto again = vq::json::parse(*pretty);
    VQ_FUZZ_CHECK(again.has_value() && *again == *parsed);
  }
  // A write never fails because of what the file holds, and leaves a file the readers take;
  // a refused file is kept aside (removed here, so that the folder does not fill up).
  VQ_FUZZ_CHECK(vq::settings::config_set("language", vq::json::Json("de")).has_value());
  VQ_FUZZ_CHECK(vq::settings::config_get("language") == vq::json::Json("de"));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(config_file().parent_path(), ec))
    if (entry.path() != config_file()) fs::remove_all(entry.path(), ec);
  return 0;
}
