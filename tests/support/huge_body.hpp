#pragma once
// Answers far larger than any real one, made as they are sent so that the server side holds
// only one chunk.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace vq::test {

// A body of `size` bytes of "x" with the status; `served` counts what the client took.
inline void huge_answer(httplib::Response& res, int status, std::size_t size,
                        std::shared_ptr<std::atomic<std::size_t>> served = {}) {
  res.status = status;
  res.set_content_provider(size, "text/plain",
                           [size, served](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             static const std::string chunk(64 * 1024, 'x');
                             std::size_t n = std::min(chunk.size(), size - offset);
                             if (!sink.write(chunk.data(), n)) return false;
                             if (served) *served += n;
                             return true;
                           });
}

}  // namespace vq::test
