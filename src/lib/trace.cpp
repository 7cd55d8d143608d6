/*
 * Sends trace lines to a test sink when one is set, otherwise to stderr with prefix and line feed;
 * one mutex serializes both paths, so lines never interleave.
 */
#include "lib/trace.hpp"

#include <cstdio>
#include <mutex>

namespace vq {
namespace {
std::mutex g_mutex;
std::function<void(std::string_view)> g_sink;
}  // namespace

void trace_line(std::string_view text) {
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    g_sink(text);
    return;
  }
  std::string line = "[Velquor] ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void set_trace_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace vq
