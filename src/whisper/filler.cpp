/*
 * Strips filler words from a transcript with case-insensitive RE2 patterns built once, then
 * collapses white space, trims and capitalises each sentence start. Each pattern consumes the
 * filler, an optional comma and the blanks after it. Replacing the match with a space keeps the
 * neighbouring words apart, and the later collapse removes the doubled spaces. Phrases run before
 * single words.
 */
#include "whisper/filler.hpp"

#include <re2/re2.h>

#include <fmt/format.h>
#include <array>
#include <memory>
#include <vector>

#include "platform/unicode/unicode.hpp"

namespace vq::whisper {
namespace {

constexpr std::array<std::string_view, 4> kFillerPhrases = {"you know", "i mean", "sort of", "kind of"};
constexpr std::array<std::string_view, 13> kFillerWords = {
    "um", "umm", "uh", "uhh", "er", "err", "ah", "ahh", "hmm", "hm", "basically", "actually", "literally",
};

// Latin-1 mode keeps (?i) and \b to ASCII letters and digits, so a filler next to a non-ASCII
// letter still stands at a word boundary; the white-space class is spelled out because RE2's
// \s lacks the vertical tab.
std::vector<std::unique_ptr<RE2>> compile_patterns() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  std::vector<std::unique_ptr<RE2>> patterns;
  auto add = [&](std::string_view entry) {
    auto re = std::make_unique<RE2>(fmt::format("(?i)\\b{}\\b[,]?[\\t\\n\\v\\f\\r ]*", escape_filler(entry)), options);
    // With error logging off, a pattern that fails to compile is dropped silently, and only
    // patterns whose ok() is true are kept.
    if (re->ok()) patterns.push_back(std::move(re));
  };
  for (auto entry : kFillerPhrases) add(entry);
  for (auto entry : kFillerWords) add(entry);
  return patterns;
}

const std::vector<std::unique_ptr<RE2>>& patterns() {
  // Compiled once, on first use, as a function-local static.
  static const std::vector<std::unique_ptr<RE2>> compiled = compile_patterns();
  return compiled;
}

std::string sentence_case(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  bool capitalise = true;
  for (char32_t cp : unicode::decode(text)) {
    if (capitalise && unicode::is_alphabetic(cp)) {
      out += unicode::upper_of(cp);
      capitalise = false;
    } else {
      unicode::append_utf8(out, cp);
    }
    // Capitalisation waits for the next letter, so in "ok. 2 apples" the digit passes through
    // unchanged and "apples" becomes "Apples".
    if (cp == U'.' || cp == U'!' || cp == U'?') capitalise = true;
  }
  return out;
}

}  // namespace

std::string escape_filler(std::string_view entry) {
  std::string out;
  out.reserve(entry.size());
  for (char c : entry) {
    if (c == '.' || c == '(' || c == ')') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string remove_filler_words(std::string_view text) {
  if (text.empty()) return std::string();
  std::string work(text);
  // For example, "um, hello" has "um, " replaced by a space, giving " hello", which is trimmed to
  // "hello" and cased to "Hello".
  for (const auto& pattern : patterns()) RE2::GlobalReplace(&work, *pattern, " ");
  std::string collapsed = unicode::collapse_white_space(work);
  return sentence_case(unicode::trim(collapsed));
}

}  // namespace vq::whisper
