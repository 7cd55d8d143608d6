/*
 * Decodes UTF-8 by hand into scalar values and answers character questions through ICU. Every scan
 * walks the text with next, which turns each ill-formed byte into one U+FFFD. So trimming,
 * collapsing and counting treat such a byte as one character that is not white space. White space
 * is a fixed list of code points rather than an ICU lookup. Case mapping goes through an ICU
 * UnicodeString with the root locale.
 */
#include "platform/unicode/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vq::unicode {
namespace {

// Decodes one scalar value at i (advancing i). Ill-formed input (a bad lead or trail byte,
// a truncated, overlong or surrogate sequence, a value past U+10FFFF) yields U+FFFD, advances
// one byte and answers false.
bool decode_one(std::string_view s, std::size_t& i, char32_t& out) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    out = c;
    return true;
  }
  std::size_t len;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else
    len = 0;
  // The sequence length is checked against the bytes left before any trail byte is read; e.g. E2
  // 82 at the end fails here and yields U+FFFD for E2, then 82 alone has no valid lead pattern and
  // yields a second U+FFFD.
  bool ok = len != 0 && i + len <= s.size();
  for (std::size_t k = 1; ok && k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    ok = (cc & 0xC0) == 0x80;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms are caught by each length's minimum value: C0 80 builds cp 0, below 0x80 for
  // two bytes, so it fails.
  ok = ok && !((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) && cp <= 0x10FFFF &&
       !(cp >= 0xD800 && cp <= 0xDFFF);
  if (!ok) {
    ++i;
    out = 0xFFFD;
    return false;
  }
  i += len;
  out = cp;
  return true;
}

// Drops the validity flag: callers that only need characters get U+FFFD for a bad byte and still
// advance by one.
char32_t next(std::string_view s, std::size_t& i) {
  char32_t cp;
  decode_one(s, i, cp);
  return cp;
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

bool is_white_space(char32_t cp) {
  // Written out as fixed ranges instead of an ICU property query.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t cp) {
  auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_valid_utf8(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();)
    if (!decode_one(s, i, cp)) return false;
  return true;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  // The byte count is an upper bound on the result, since each decode step consumes at least one
  // byte.
  for (std::size_t i = 0; i < s.size();) out.push_back(next(s, i));
  return out;
}

// The length is chosen by value range: U+00E9 is below 0x800, so it takes two bytes,
// 0xC0|(0xE9>>6) = C3 and 0x80|(0xE9&0x3F) = A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  // n counts decode steps, so each ill-formed byte counts as one character.
  for (std::size_t i = 0; i < s.size(); ++n) next(s, i);
  return n;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    // The probe index j is kept only when the character is white space, so i stops on the first
    // byte of the first other character.
    if (!is_white_space(next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward, remembering where the last non-white-space character ended.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = next(s, i);
    if (!is_white_space(cp)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_space = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t cp = next(s, i);
    if (is_white_space(cp)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      // The original bytes are copied, so an ill-formed byte passes through unchanged rather than
      // becoming U+FFFD.
      out.append(s.substr(start, i - start));
      in_space = false;
    }
  }
  return out;
}

std::size_t count_words(std::string_view s) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    bool space = is_white_space(next(s, i));
    // A word is counted at its first character; e.g. " a  b " gives 2.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::string to_lower(std::string_view utf8) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string upper_of(char32_t cp) {
  icu::UnicodeString u(static_cast<UChar32>(cp));
  u.toUpper(icu::Locale::getRoot());
  return to_utf8(u);
}

}  // namespace vq::unicode
