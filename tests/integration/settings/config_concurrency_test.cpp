// config.json under concurrent writers and readers, and under a writer killed mid-write.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "hotkey/hotkey_config.hpp"
#include "integration/settings/process_helpers.hpp"
#include "settings/config_store.hpp"
#include "support/config_dir.hpp"

namespace vq::settings {
namespace {

using hotkey::load_hotkey_config;
using hotkey::save_hotkey_config;
using json::Json;
using ConfigConcurrency = vq::test::ConfigDirTest;

TEST_F(ConfigConcurrency, ParallelWritersLoseNoUpdateAndReadersAlwaysSeeAWholeFile) {
  write_file(R"({"hand_edited":"kept"})");
  constexpr int kWriters = 4, kReaders = 3, kRounds = 150;
  std::atomic<bool> writing{true};
  std::atomic<int> unparsable{0}, went_back{0}, reads{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([w] {
      for (int i = 1; i <= kRounds; ++i) {
        if (w == 0 && i % 10 == 0) (void)save_hotkey_config({"F" + std::to_string(i % 12 + 1), true, false, false});
        ASSERT_TRUE(config_set("writer_" + std::to_string(w), Json(i)));
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::vector<int> last(kWriters, 0);
      while (writing.load()) {
        // The raw file, read without the store's lock, as another program would.
        if (auto text = file_text()) {
          auto parsed = json::parse(*text);
          if (!parsed || !parsed->is_object()) ++unparsable;
        }
        int w = r % kWriters;
        if (auto v = config_get("writer_" + std::to_string(w)); v && v->is_number_integer()) {
          if (v->get<int>() < last[w]) ++went_back;
          last[w] = v->get<int>();
        }
        ++reads;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  writing = false;
  for (std::size_t i = kWriters; i < threads.size(); ++i) threads[i].join();

  EXPECT_EQ(unparsable.load(), 0);
  EXPECT_EQ(went_back.load(), 0);
  EXPECT_GT(reads.load(), 0);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(config_get("writer_" + std::to_string(w)), Json(kRounds)) << w;
  EXPECT_EQ(config_get("hand_edited"), Json("kept"));
  EXPECT_EQ(load_hotkey_config(), (hotkey::HotkeyConfig{"F" + std::to_string(kRounds % 12 + 1), true, false, false}));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"}) << "no temporary file is left";
}

TEST_F(ConfigConcurrency, KillingAWriterNeverLeavesABrokenFile) {
  std::mt19937 random(20260317);
  std::uniform_int_distribution<int> delay_us(0, 20'000);
  int last_seen = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Grows the file so that a write takes long enough to be cut in the middle.
      for (int i = last_seen + 1;; ++i) {
        (void)config_set("counter", Json(i));
        (void)config_set("padding_" + std::to_string(i % 50), Json(std::string(2000, 'p')));
      }
    }
    ASSERT_GT(pid, 0);
    // The cut falls after the child's first finished write of the round, however slowly a
    // sanitizer build starts writing.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      if (auto text = file_text()) {
        auto parsed = json::parse(*text);
        if (parsed && parsed->is_object())
          if (auto it = parsed->find("counter"); it != parsed->end() && it->get<int>() > last_seen) break;
      }
      ::usleep(500);
    }
    ::usleep(static_cast<useconds_t>(1'000 + delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);

    auto text = file_text();
    if (!text) continue;  // killed before the first write finished
    auto parsed = json::parse(*text);
    ASSERT_TRUE(parsed && parsed->is_object()) << "round " << round << ": " << text->substr(0, 200);
    if (auto it = parsed->find("counter"); it != parsed->end()) {
      EXPECT_GE(it->get<int>(), last_seen) << "an older file came back";
      last_seen = it->get<int>();
    }
  }
  EXPECT_GT(last_seen, 0);
  // Writers killed mid-write leave their temporary files; the next start removes them.
  remove_stale_temp_files();
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace vq::settings
