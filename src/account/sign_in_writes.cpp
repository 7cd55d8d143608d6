/*
 * Supplies the single sign-in writes mutex; the function-local static is built on the first call
 * and every caller gets the same object.
 */
#include "account/sign_in_writes.hpp"

namespace vq::account {

std::mutex& sign_in_write_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace vq::account
