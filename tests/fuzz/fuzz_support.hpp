#pragma once
// What the fuzz targets share: a property check that stops the run, and a reader that splits
// the fuzzer's bytes into the parts of one input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "lib/log.hpp"

// Aborts (a finding for libFuzzer, a failure for the seed replay) when a property is false.
#define VQ_FUZZ_CHECK(condition)                                                            \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace vq::test {

// Log records are still formatted, but not printed for every input.
inline void quiet_logs() {
  static const bool done = [] {
    vq::log::set_stdout_enabled(false);
    return true;
  }();
  (void)done;
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  // The next byte, or 0 when none is left.
  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    std::uint8_t b = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return b;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  // Bytes up to the next `separator` (which is consumed), or all that is left.
  std::string_view text_until(char separator) {
    auto all = rest();
    auto at = all.find(separator);
    auto part = all.substr(0, at);
    bytes_ = bytes_.subspan(at == std::string_view::npos ? bytes_.size() : at + 1);
    return part;
  }
  // At most n bytes.
  std::span<const std::uint8_t> take(std::size_t n) {
    n = std::min(n, bytes_.size());
    auto part = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return part;
  }
  std::string_view rest() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  bool empty() const { return bytes_.empty(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace vq::test
