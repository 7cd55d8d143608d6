#pragma once
// Owners for the handles of C libraries (GLib, GTK, PulseAudio, Xlib, libcurl, libsecret):
// a std::unique_ptr whose deleter is the library's own free function, so that every early
// return lets go of what it was handed.
#include <memory>

namespace vq {

template <auto Free>
struct CFree {
  template <class T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

// UniqueCPtr<GError, g_error_free>; holds nothing, or one reference the code owns.
template <class T, auto Free>
using UniqueCPtr = std::unique_ptr<T, CFree<Free>>;

// For the C calls that hand a new handle out through a `T**` argument:
//   UniqueCPtr<GError, g_error_free> error;  g_file_get_contents(..., out_ptr(error));
// The owner takes the handle when the full expression ends.
template <class Owner>
class OutPtr {
 public:
  using Pointer = typename Owner::pointer;
  explicit OutPtr(Owner& owner) : owner_(owner) {}
  OutPtr(const OutPtr&) = delete;
  OutPtr& operator=(const OutPtr&) = delete;
  ~OutPtr() { owner_.reset(raw_); }
  operator Pointer*() { return &raw_; }  // NOLINT: converts on purpose, like std::out_ptr

 private:
  Owner& owner_;
  Pointer raw_ = nullptr;
};

template <class Owner>
OutPtr<Owner> out_ptr(Owner& owner) {
  return OutPtr<Owner>(owner);
}

}  // namespace vq
