#pragma once
// Fallible operations carry either their value or a human-readable error text.
#include <expected>
#include <string>
#include <utility>

namespace vq {

// A std::expected that the compiler will not let a caller drop unread: g++ 12 says nothing
// about an unused std::expected, and a dropped one is a dropped error. Everything else is
// std::expected's own, and a plain std::expected of the same types converts to it. The error
// is a text unless a caller needs to know more than the text tells.
template <class T, class E = std::string>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  Result() = default;
  Result(Base base) : Base(std::move(base)) {}
};

// A result compares as its std::expected does, with a value, an error or another result (which
// std::expected's own comparison with a value would otherwise take for a value).
template <class T, class E, class U>
bool operator==(const Result<T, E>& a, const U& b) {
  return static_cast<const typename Result<T, E>::Base&>(a) == b;
}
template <class T, class E, class U, class F>
bool operator==(const Result<T, E>& a, const Result<U, F>& b) {
  return static_cast<const typename Result<T, E>::Base&>(a) == static_cast<const typename Result<U, F>::Base&>(b);
}

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace vq
