#pragma once
#include <chrono>
#include <string>

namespace vq::dictation {

// The largest unit that fits, trailing zeros of the fraction dropped: "2s", "1.5s", "850ms",
// "12.3456ms", "3.25µs", "999ns".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace vq::dictation
