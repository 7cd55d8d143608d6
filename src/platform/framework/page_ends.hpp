#pragma once
// Whether a page whose web process has ended is loaded again. A page that ends again and
// again (one that crashes its process at every load, say) is given up instead of being
// loaded for ever.
#include <chrono>
#include <cstddef>
#include <deque>

namespace vq::framework {

enum class AfterPageEnd {
  reload,
  give_up,    // this end is the limit's: the page stays down from now on
  stay_down,  // given up before
};

class PageEnds {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kLimit = 3;
  static constexpr std::chrono::seconds kPeriod{60};

  // Counts an end of the page's process at `now`.
  AfterPageEnd count(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;  // ends within kPeriod of the latest, oldest first
  bool given_up_ = false;
};

}  // namespace vq::framework
