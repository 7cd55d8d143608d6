/*
 * Checks that format_elapsed switches to seconds at 1 s, milliseconds at 1 ms and microseconds at
 * 1 µs, and writes whole nanoseconds below that. The fraction is written in full with trailing
 * zeros dropped and never rounded. Cases just past or just under each switch point, such as
 * 1'000'000'001ns and 999'999'999ns, pin the boundaries exactly, and 0ns checks the smallest
 * input.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dictation/elapsed.hpp"

namespace {

using namespace std::chrono_literals;
using vq::dictation::format_elapsed;

// One case: a duration and the exact text expected for it.
struct ElapsedCase {
  std::chrono::nanoseconds elapsed;
  std::string text;
};

class FormatElapsed : public ::testing::TestWithParam<ElapsedCase> {};

// Each value becomes its own test instance, so every case passes or fails separately.
TEST_P(FormatElapsed, UsesTheLargestUnitThatFits) { EXPECT_EQ(format_elapsed(GetParam().elapsed), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Units, FormatElapsed,
                         ::testing::Values(
                             // seconds: up to nine fraction digits, trailing zeros dropped
                             ElapsedCase{2s, "2s"}, ElapsedCase{1500ms, "1.5s"},
                             ElapsedCase{1'234'567'891ns, "1.234567891s"}, ElapsedCase{1s, "1s"},
                             ElapsedCase{1'000'000'001ns, "1.000000001s"}, ElapsedCase{61s, "61s"},
                             // milliseconds: up to six fraction digits
                             ElapsedCase{850ms, "850ms"}, ElapsedCase{12'345'600ns, "12.3456ms"},
                             ElapsedCase{1ms, "1ms"}, ElapsedCase{999'999'999ns, "999.999999ms"},
                             ElapsedCase{1'000'001ns, "1.000001ms"},
                             // microseconds with the micro sign U+00B5 (not the Greek mu U+03BC)
                             ElapsedCase{3250ns, "3.25\xC2\xB5s"}, ElapsedCase{1us, "1\xC2\xB5s"},
                             ElapsedCase{999'999ns, "999.999\xC2\xB5s"},
                             // whole nanoseconds
                             ElapsedCase{999ns, "999ns"}, ElapsedCase{1ns, "1ns"}, ElapsedCase{0ns, "0ns"}));

}  // namespace
