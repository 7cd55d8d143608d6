#pragma once
#include <cstdint>
#include <string>

namespace vq::dictation {

// The monthly word statistic (the `word_counter` group of the application state).
struct WordCounter {
  std::string month;  // "YYYY-MM" of the current UTC date
  std::uint32_t count = 0;
};

}  // namespace vq::dictation
