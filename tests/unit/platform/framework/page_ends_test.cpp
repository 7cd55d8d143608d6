/*
 * Tests PageEnds, which is told of each end of the page. It answers reload until the third end
 * comes less than a minute after the first of the three, then answers give_up once and stay_down
 * from then on.
 */
#include "platform/framework/page_ends.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::framework {
namespace {

TEST(PageEnds, ThirdEndWithinAMinuteGivesUpForGood) {
  using A = AfterPageEnd;
  struct Case {
    std::string name;
    std::vector<double> at;  // seconds of each end
    std::vector<A> after;
  };
  // The window is strictly under 60 s, so ends at 0, 30 and 60 still reload while 0, 30 and 59.9
  // give up. After giving up, even ends far apart only stay down.
  const std::vector<Case> cases = {
      {"one end", {0}, {A::reload}},
      {"three quick ends", {0, 1, 2}, {A::reload, A::reload, A::give_up}},
      {"the third just inside the minute", {0, 30, 59.9}, {A::reload, A::reload, A::give_up}},
      {"the first a minute before the third", {0, 30, 60}, {A::reload, A::reload, A::reload}},
      {"ends spread over minutes", {0, 50, 100, 150, 200}, {A::reload, A::reload, A::reload, A::reload, A::reload}},
      {"a burst after a calm hour", {0, 3600, 3601, 3602}, {A::reload, A::reload, A::reload, A::give_up}},
      {"nothing after giving up", {0, 1, 2, 500, 1000}, {A::reload, A::reload, A::give_up, A::stay_down, A::stay_down}},
  };
  for (const auto& c : cases) {
    PageEnds ends;
    const auto start = PageEnds::Clock::now();
    std::vector<A> after;
    // Each time is an offset from one start instant, converted to the clock's own duration, so the
    // results do not depend on the real passage of time.
    for (double s : c.at)
      after.push_back(
          ends.count(start + std::chrono::duration_cast<PageEnds::Clock::duration>(std::chrono::duration<double>(s))));
    EXPECT_EQ(after, c.after) << c.name;
  }
}

}  // namespace
}  // namespace vq::framework
