#pragma once
// Diagnostic trace lines of the dictation flow: "[Velquor] " + text + line feed on stderr,
// apart from the log.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace vq {

void trace_line(std::string_view text);

template <class... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
  trace_line(fmt::format(format, std::forward<Args>(args)...));
}

// Tests redirect the lines (the text without prefix and line feed); an empty function restores stderr.
void set_trace_sink(std::function<void(std::string_view)> sink);

}  // namespace vq
