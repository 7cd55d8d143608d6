/*
 * Compiles a glob pattern once into a token list, then matches text against it by recursive
 * backtracking, one token per character except for runs of any length.
 */
#include "platform/framework/glob.hpp"

#include <fmt/format.h>

namespace vq::framework {

GlobPattern::Token GlobPattern::token(Token::Kind kind, char ch) {
  Token t;
  t.kind = kind;
  t.ch = ch;
  return t;
}

// Consecutive stars collapse into one token, which saves backtracking without changing what
// matches.
Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.text_ = std::string(pattern);
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*') {
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::any_run)
        glob.tokens_.push_back(token(Token::any_run));
    } else if (c == '?') {
      glob.tokens_.push_back(token(Token::any_one));
    } else if (c == '\\') {
      if (++i == pattern.size()) return fail(fmt::format("invalid pattern \"{}\": dangling escape", pattern));
      glob.tokens_.push_back(token(Token::literal, pattern[i]));
    } else if (c == '[') {
      Token set = token(Token::set);
      size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '!') {
        set.negated = true;
        ++j;
      }
      bool closed = false;
      // A ']' right after '[' or '[!' is a member, not the end; "a-z" is a range unless the '-'
      // comes just before ']', so "[!]a-]" is a negated class of ']', 'a' and '-'.
      for (bool first = true; j < pattern.size(); ++j, first = false) {
        if (pattern[j] == ']' && !first) {
          closed = true;
          break;
        }
        char lo = pattern[j], hi = lo;
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          hi = pattern[j + 2];
          j += 2;
          if (hi < lo) return fail(fmt::format("invalid pattern \"{}\": invalid range", pattern));
        }
        set.ranges.emplace_back(lo, hi);
      }
      if (!closed) return fail(fmt::format("invalid pattern \"{}\": unclosed character class", pattern));
      glob.tokens_.push_back(std::move(set));
      // i lands on the closing ']', which the loop's increment then passes.
      i = j;
    } else {
      glob.tokens_.push_back(token(Token::literal, c));
    }
  }
  return glob;
}

bool GlobPattern::match_from(size_t t, std::string_view text) const {
  for (; t < tokens_.size(); ++t) {
    const Token& token = tokens_[t];
    if (token.kind == Token::any_run) {
      // Tries the rest of the pattern after skipping 0, 1, 2 and more characters; "w?n*" matches
      // "win-2" only when the star takes all of "-2".
      for (size_t skip = 0; skip <= text.size(); ++skip)
        if (match_from(t + 1, text.substr(skip))) return true;
      return false;
    }
    if (text.empty()) return false;
    char c = text.front();
    switch (token.kind) {
      case Token::literal:
        if (c != token.ch) return false;
        break;
      case Token::any_one: break;
      case Token::set: {
        bool in = false;
        for (auto [lo, hi] : token.ranges) in = in || (c >= lo && c <= hi);
        if (in == token.negated) return false;
        break;
      }
      case Token::any_run: break;
    }
    text.remove_prefix(1);
  }
  // A match requires the text to be used up once the tokens are.
  return text.empty();
}

bool GlobPattern::matches(std::string_view text) const { return match_from(0, text); }

}  // namespace vq::framework
