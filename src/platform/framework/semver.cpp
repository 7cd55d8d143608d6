/*
 * Parses text of the form major.minor.patch, optionally followed by -pre-release and +build parts,
 * into a SemVer, and prints one back. parse_semver cuts the build part at the first '+', then the
 * pre-release part at the first '-' of what remains, checks both with valid_identifiers and reads
 * the three numbers with number; every failure quotes the whole input.
 */
#include "platform/framework/semver.hpp"

#include <fmt/format.h>

namespace vq::framework {

namespace {

// Digits only, with no leading zero except "0" itself; a value above (UINT64_MAX - 9) / 10 is
// refused before the next digit, so value * 10 + 9 never wraps.
Result<std::uint64_t> number(std::string_view part, std::string_view text) {
  if (part.empty()) return fail(fmt::format("invalid version \"{}\": empty number", text));
  if (part.size() > 1 && part[0] == '0') return fail(fmt::format("invalid version \"{}\": leading zero", text));
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return fail(fmt::format("invalid version \"{}\": unexpected character", text));
    if (value > (UINT64_MAX - 9) / 10) return fail(fmt::format("invalid version \"{}\": number too large", text));
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Accepts "beta.1". An empty part fails, as does an empty identifier, as in "beta..1" or "beta.".
// So does any character besides ASCII letters, digits and '-'.
bool valid_identifiers(std::string_view part) {
  if (part.empty()) return false;
  size_t start = 0;
  while (start <= part.size()) {
    auto dot = part.find('.', start);
    auto id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build)) return fail(fmt::format("invalid version \"{}\": bad build part", text));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return fail(fmt::format("invalid version \"{}\": bad pre-release part", text));
    core = core.substr(0, dash);
  }
  auto d1 = core.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos)
    return fail(fmt::format("invalid version \"{}\": expected major.minor.patch", text));
  auto major = number(core.substr(0, d1), text);
  auto minor = number(core.substr(d1 + 1, d2 - d1 - 1), text);
  auto patch = number(core.substr(d2 + 1), text);
  if (!major) return fail(major.error());
  if (!minor) return fail(minor.error());
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace vq::framework
