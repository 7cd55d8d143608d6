// The window's commands as a page may send them (any name, any argument object) through the
// dispatcher's reading of the arguments; no command body runs.
//
// Input: the command name up to the first line break, then the JSON text of the arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "platform/json/json.hpp"
#include "platform/unicode/unicode.hpp"
#include "shell/dispatcher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vq::test::quiet_logs();
  vq::test::Input in(data, size);
  const std::string name(in.text_until('\n'));
  // The window passes on only argument objects that parsed.
  auto args = vq::json::parse(in.rest());
  if (!args || !args->is_object()) return 0;

  auto decoded = vq::shell::decode_command_args({name, *args});
  if (!decoded || *decoded) return 0;
  // A refused argument gets the framework's wrapped text, which travels to the page as JSON.
  const std::string& error = decoded->error();
  VQ_FUZZ_CHECK(error.starts_with("invalid args `"));
  VQ_FUZZ_CHECK(vq::unicode::is_valid_utf8(error));
  auto quoted = vq::json::parse(vq::json::quote(error));
  VQ_FUZZ_CHECK(quoted && quoted->is_string() && quoted->get<std::string>() == error);
  return 0;
}
