/*
 * Turns a duration into short text in the largest of s, ms, µs or ns that it reaches, with the
 * remainder as a decimal fraction.
 */
#include "dictation/elapsed.hpp"

#include <fmt/format.h>

namespace vq::dictation {
namespace {

// whole + "." + fraction (exactly `digits` digits, trailing zeros dropped) + unit
std::string with_fraction(std::uint64_t whole, std::uint64_t fraction, int digits, const char* unit) {
  std::string out = std::to_string(whole);
  if (fraction != 0) {
    // The fraction is zero-padded to `digits` and then stripped of trailing zeros. For example,
    // 12345600 ns gives whole 12 and fraction 345600, padded to "345600", stripped to "3456",
    // giving "12.3456ms".
    std::string frac = fmt::format("{:0{}}", fraction, digits);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + unit;
}

}  // namespace

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  // Negative durations count as zero and give "0ns".
  auto ns = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return std::to_string(ns) + "ns";
}

}  // namespace vq::dictation
