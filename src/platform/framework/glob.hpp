#pragma once
// Glob patterns for window labels: "*" any run of characters, "?" one character,
// "[abc]" / "[a-z]" / "[!a]" a class; a backslash takes the next character literally.
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace vq::framework {

class GlobPattern {
 public:
  static Result<GlobPattern> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum Kind { literal, any_one, any_run, set } kind = literal;
    char ch = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;
  };
  static Token token(Token::Kind kind, char ch = 0);
  bool match_from(size_t token, std::string_view text) const;
  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace vq::framework
