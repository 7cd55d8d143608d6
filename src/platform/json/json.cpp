/*
 * Reads JSON text strictly into `Json` and writes values back, either compact through the
 * library's own dump or pretty through a recursive writer that formats floating numbers itself.
 * `parse` checks the bytes before the library sees them and turns its exceptions into failures.
 * `to_pretty` runs `write_pretty`, which throws `TooDeep` past `kMaxWriteDepth` or a library
 * exception on invalid UTF-8; `to_pretty` turns either into a failure. The remaining functions
 * only format text: a bracket count without parsing, and the reader's standard error messages.
 */
#include "platform/json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/unicode/unicode.hpp"

namespace vq::json {

Result<Json> parse(std::string_view text) {
  // A leading UTF-8 byte-order mark is refused as a bad first value rather than skipped.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    return fail("expected value at line 1 column 1");
  if (!unicode::is_valid_utf8(text)) return fail("invalid UTF-8");
  try {
    // No callback, exceptions on, comments not ignored: any error arrives as a `Json::exception`.
    return Json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

namespace {

// The shortest text that reads back as the same double; the plain form wins a tie with the
// exponent form. Negative zero keeps its sign by a fraction, since "-0" reads back as the
// integer 0.
void write_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";  // cannot come from a parsed text
    return;
  }
  // Zero is caught here because the digit split below assumes a nonzero value.
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0";
    return;
  }
  if (v < 0) {
    out += '-';
    v = -v;
  }
  // The shortest round-trip digits, as d.ddde±x.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  // A fraction exists only when the point follows the first digit, as in "1.2345e+03".
  if (e > 1) digits.append(sci.substr(2, e - 2));
  std::string_view exp_text = sci.substr(e + 1);
  const bool exp_negative = exp_text.front() == '-';
  exp_text.remove_prefix(1);
  int exp = 0;
  // Reading the exponent back as an int drops its leading zeros, so "+03" gives 3.
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  if (exp_negative) exp = -exp;

  const auto n = static_cast<int>(digits.size());
  const std::string exp_form = std::to_string(exp);
  // Digits, the point when there is a fraction, the 'e' and the exponent with any minus sign. For
  // 1234.5: digits "12345", n 5, exp 3, so "1.2345e3" is 8 long.
  const int sci_length = n + (n > 1 ? 1 : 0) + 1 + static_cast<int>(exp_form.size());
  // The integer shape pads zeros, the middle one inserts a point, the last one leads with "0." and
  // zeros. For 1234.5 the plain "1234.5" is 6 long and wins; for 0.001 (n 1, exp -3) "0.001" is 5
  // against 4 for "1e-3", so the exponent form wins.
  const int plain_length = exp >= n - 1 ? exp + 1 : exp >= 0 ? n + 1 : n + 1 - exp;
  if (plain_length <= sci_length) {
    if (exp >= n - 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
    } else if (exp >= 0) {
      out.append(digits, 0, static_cast<std::size_t>(exp + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exp + 1));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exp_form;
}

struct TooDeep {};

void write_pretty(std::string& out, const Json& value, std::size_t level) {
  // Only arrays and objects count: structures at levels 0 to 127 are written, and a scalar may sit
  // at any level.
  if (level >= kMaxWriteDepth && value.is_structured()) throw TooDeep{};
  auto indent = [&](std::size_t l) { out.append(2 * l, ' '); };
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      // Members are kept sorted by name (byte order), which is the stored order.
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ",\n";
        first = false;
        indent(level + 1);
        // Strict error handling makes a name with invalid UTF-8 throw, which `to_pretty` reports.
        out += Json(name).dump(-1, ' ', false, Json::error_handler_t::strict);
        out += ": ";
        write_pretty(out, member, level + 1);
      }
      out += '\n';
      indent(level);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ",\n";
        first = false;
        indent(level + 1);
        write_pretty(out, element, level + 1);
      }
      out += '\n';
      indent(level);
      out += ']';
      return;
    }
    case Json::value_t::number_float: write_double(out, value.get<double>()); return;
    // Strings take the same strict handling, so invalid UTF-8 fails here too.
    default: out += value.dump(-1, ' ', false, Json::error_handler_t::strict); return;
  }
}

}  // namespace

Result<std::string> to_pretty(const Json& value) {
  std::string out;
  try {
    write_pretty(out, value, 0);
  } catch (const TooDeep&) {
    return fail(fmt::format("nesting deeper than {} levels", kMaxWriteDepth));
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  return out;
}

// Quotes and backslash escapes are tracked so brackets inside strings are skipped; `[{"a":"]"}]`
// gives 2.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The replace handler substitutes invalid UTF-8 instead of throwing, so these never fail.
std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string to_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string quote(std::string_view text) { return to_compact(Json(std::string(text))); }

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string s = v.dump();
      // A float whose dump has no point or exponent gets ".0", so it never reads like an integer.
      if (s.find_first_of(".eE") == std::string::npos) s += ".0";
      return fmt::format("floating point `{}`", s);
    }
    case Json::value_t::string: return "string " + to_compact(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}
std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

}  // namespace vq::json
