#pragma once
// Changes of the sign-in that touch both the `auth` group and the stored token (a new token,
// a sign-out, a refused token) take this lock around both steps, so that the stored token
// always ends as the one in memory, whichever of two overlapping changes comes last. Its
// place among the program's locks: the lock table in app/app_state.hpp.
#include <mutex>

namespace vq::account {

std::mutex& sign_in_write_mutex();

}  // namespace vq::account
