#include "platform/http/abandon.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

namespace vq::http {
namespace {

std::atomic<bool> g_abandoned{false};

// The sockets libcurl has open: shutting one down wakes its transfer at once, where the
// progress callback alone may come only a second later. Closed under the lock, so that a
// number is never shut down after the system has handed it to someone else.
struct Sockets {
  std::mutex mutex;
  std::set<curl_socket_t> open;
};

Sockets& sockets() {
  static auto* instance = new Sockets;  // never destroyed: a transfer may end during exit
  return *instance;
}

curl_socket_t open_socket(void* own, curlsocktype, curl_sockaddr* address) {
  Sockets& s = sockets();
  std::lock_guard lock(s.mutex);
  if (g_abandoned.load()) return CURL_SOCKET_BAD;
  curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) {
    s.open.insert(fd);
    static_cast<std::set<int>*>(own)->insert(fd);
  }
  return fd;
}

int close_socket(void* own, curl_socket_t fd) {
  Sockets& s = sockets();
  std::lock_guard lock(s.mutex);
  s.open.erase(fd);
  static_cast<std::set<int>*>(own)->erase(fd);
  return ::close(fd);
}

int progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g_abandoned.load() ? 1 : 0; }

}  // namespace

void abandon_requests() {
  Sockets& s = sockets();
  std::lock_guard lock(s.mutex);
  g_abandoned.store(true);
  for (curl_socket_t fd : s.open) ::shutdown(fd, SHUT_RDWR);
}

bool requests_abandoned() { return g_abandoned.load(); }

namespace detail {

void watch_transfer(void* curl_handle, std::set<int>* own) {
  CURL* h = static_cast<CURL*>(curl_handle);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, own);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, own);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace detail
}  // namespace vq::http
