#pragma once
// Fallible operations carry either their value or a human-readable error text.
#include <expected>
#include <string>

namespace vq {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace vq
