#pragma once
// An answer body as UTF-8 text: decoded from the character set that the answer's content
// type names (UTF-8 when it names none or one that is not known); undecodable bytes become
// U+FFFD.
#include <string>

namespace vq::http {

std::string body_text(std::string raw, const char* content_type);

}  // namespace vq::http
