#pragma once
// Semantic versions ("0.1.0", "1.2.3-beta.1+build.5").
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vq::framework {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none
  bool operator==(const SemVer&) const = default;
  std::string to_string() const;
};

Result<SemVer> parse_semver(std::string_view text);

}  // namespace vq::framework
