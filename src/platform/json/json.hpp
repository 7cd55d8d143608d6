#pragma once
// The JSON reader and writer of the program, over nlohmann-json.
//  - `Json` keeps object members sorted by name: the stored order of config.json.
//  - `OrderedJson` keeps insertion order: the field order of answers to the window.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vq::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Strict parse of one JSON value: white space around it, nothing else after it, no comments,
// no byte-order mark, valid UTF-8 only. The error text is the reader's description.
Result<Json> parse(std::string_view text);

// The stored pretty form: two blanks per level, members sorted, "\u00xx" lower-case escapes,
// non-ASCII as UTF-8, "{}"/"[]" when empty, no final line break; integers in decimal, other
// numbers in the shortest text that reads back as the same double. Fails on invalid UTF-8 and
// on nesting deeper than kMaxWriteDepth.
inline constexpr std::size_t kMaxWriteDepth = 128;
Result<std::string> to_pretty(const Json& value);

// How deeply arrays and objects nest in a JSON text (0 for a scalar), brackets inside strings
// not counted. Works on any bytes, valid JSON or not, without recursion.
std::size_t nesting_depth(std::string_view text);

// Compact form (no blanks, no line breaks). Invalid UTF-8 is replaced, never an error.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// A JSON string literal for a text, e.g. for event payloads.
std::string quote(std::string_view text);

// --- the reader's standard error texts ---

// How a found value is described in "invalid type: {}, expected {}":
// null, boolean `true`, integer `5`, floating point `1.5`, string "abc", sequence, map.
std::string describe(const Json& value);
std::string invalid_type(const Json& found, std::string_view expected);
std::string missing_field(std::string_view name);    // missing field `name`
std::string duplicate_field(std::string_view name);  // duplicate field `name`
std::string invalid_length(std::size_t length, std::string_view expected);

}  // namespace vq::json
