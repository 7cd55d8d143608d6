/*
 * Keeps the times of recent process ends within a sixty-second span; the third end inside it gives
 * the page up for good.
 */
#include "platform/framework/page_ends.hpp"

namespace vq::framework {

AfterPageEnd PageEnds::count(Clock::time_point now) {
  if (given_up_) return AfterPageEnd::stay_down;
  while (!recent_.empty() && now - recent_.front() >= kPeriod) recent_.pop_front();
  recent_.push_back(now);
  if (recent_.size() < kLimit) return AfterPageEnd::reload;
  given_up_ = true;
  recent_.clear();
  return AfterPageEnd::give_up;
}

}  // namespace vq::framework
