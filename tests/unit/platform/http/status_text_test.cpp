/*
 * Tests status_text, which writes a code, a blank and its reason phrase, or a fixed marker in
 * place of the phrase for codes that have none.
 */
#include <gtest/gtest.h>

#include "platform/http/http_client.hpp"

namespace {

TEST(StatusText, CodeBlankAndReasonPhrase) {
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {413, "413 Content Too Large"},
      {422, "422 Unprocessable Content"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
  };
  for (auto [code, text] : cases) EXPECT_EQ(vq::http::status_text(code), text) << code;
}

// Any code without a phrase, including ones outside the 100–599 range such as 999, gets "<unknown
// status code>" after the number.
TEST(StatusText, CodesWithoutARegisteredPhrase) {
  // 306 and 418 are reserved as unused; the others are simply unassigned.
  for (int code : {299, 306, 418, 420, 499, 509, 599, 999})
    EXPECT_EQ(vq::http::status_text(code), std::to_string(code) + " <unknown status code>") << code;
}

}  // namespace
