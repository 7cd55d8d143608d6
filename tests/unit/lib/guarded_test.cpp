// The lock guard and the named threads of the program's own small helpers.
#include "lib/guarded.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "lib/threads.hpp"

namespace vq {
namespace {

TEST(Guarded, ALockedGuardReachesTheValueAndAnUnlockedOneRefusesLoudly) {
  Guarded<std::string> text("before");
  {
    auto held = text.lock();
    *held = "after";
    EXPECT_EQ(held->size(), 5u);
  }
  EXPECT_EQ(*text.lock(), "after");

  EXPECT_DEATH(
      {
        auto held = text.lock();
        held.unlock();
        (void)held->size();
      },
      "reached after unlock");
  // Unlocking really let go: the value can be locked again.
  auto again = text.lock();
  EXPECT_EQ(*again, "after");
}

TEST(Threads, AStartedThreadCarriesItsName) {
  std::array<char, 16> seen{};
  std::thread thread = start_named_thread("vq-test-name",
                                          [&seen] { pthread_getname_np(pthread_self(), seen.data(), seen.size()); });
  thread.join();
  EXPECT_STREQ(seen.data(), "vq-test-name");
}

}  // namespace
}  // namespace vq
