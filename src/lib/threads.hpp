#pragma once
// Threads the program starts carry a name, so that a debugger, `top -H` or a sanitizer
// report says whose they are. The kernel keeps at most 15 characters; a longer name is
// refused at compile time.
#include <pthread.h>

#include <cstddef>
#include <thread>
#include <type_traits>
#include <utility>

namespace vq {

class ThreadName {
 public:
  template <std::size_t N>
  consteval ThreadName(const char (&name)[N]) : name_(name) {  // NOLINT: a literal converts on purpose
    static_assert(N - 1 <= 15, "a thread name holds at most 15 characters");
  }
  const char* c_str() const { return name_; }

 private:
  const char* name_;
};

// Names the calling thread.
inline void name_this_thread(ThreadName name) { pthread_setname_np(pthread_self(), name.c_str()); }

// A std::thread that names itself before it runs `fn`. Throws std::system_error like the
// std::thread constructor when no thread can be made.
template <class Fn>
std::thread start_named_thread(ThreadName name, Fn&& fn) {
  return std::thread([name, fn = std::forward<Fn>(fn)]() mutable {
    name_this_thread(name);
    std::move(fn)();
  });
}

}  // namespace vq
