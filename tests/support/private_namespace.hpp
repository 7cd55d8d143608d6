#pragma once
// A private mount and network namespace for the whole test process and everything it starts:
// nothing mounted or configured here reaches the machine. Needs root, and must be entered
// before the process starts a thread (a process with threads cannot change its mount namespace).
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vq::test {

namespace private_namespace_detail {

inline std::string errno_text() { return std::strerror(errno); }

// Brings the loopback device up, or gives it one more IPv4 address of its own under `label`.
inline bool configure_loopback(const char* label, const char* address) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, label, IFNAMSIZ - 1);
  bool ok = true;
  if (address != nullptr) {
    auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    ok = ::inet_pton(AF_INET, address, &in->sin_addr) == 1 && ::ioctl(fd, SIOCSIFADDR, &request) == 0;
    in->sin_addr.s_addr = 0xFFFFFFFF;  // only this one address
    ok = ok && ::ioctl(fd, SIOCSIFNETMASK, &request) == 0;
  }
  ok = ok && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

}  // namespace private_namespace_detail

// Enters the namespace, binds each file over its target (a hosts file over /etc/hosts, say),
// brings the loopback device up and gives it each of `addresses` (addresses of other hosts
// made local). Answers why it could not, or empty.
inline std::string enter_private_namespace(const std::vector<std::pair<std::filesystem::path, std::string>>& bind_over,
                                           const std::vector<std::string>& addresses = {}) {
  using private_namespace_detail::configure_loopback;
  using private_namespace_detail::errno_text;
  if (::geteuid() != 0) return "needs root for a private mount and network namespace";
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return "unshare of the mount and network namespace: " + errno_text();
  // Nothing mounted here may reach the machine's own mount table.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private mounts: " + errno_text();
  for (const auto& [file, target] : bind_over)
    if (::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "bind mount over " + target + ": " + errno_text();
  if (!configure_loopback("lo", nullptr)) return "loopback device: " + errno_text();
  for (std::size_t i = 0; i < addresses.size(); ++i)
    if (!configure_loopback(("lo:" + std::to_string(i + 1)).c_str(), addresses[i].c_str()))
      return "address " + addresses[i] + " on the loopback device: " + errno_text();
  return "";
}

}  // namespace vq::test
