#pragma once
// A private mount and network namespace for the whole test process and everything it starts:
// only the loopback device, a hosts file that puts the program's built-in service hosts on
// loopback addresses, and a CA bundle that trusts nothing but a test CA made for this run.
// The unmodified program then reaches its built-in HTTPS addresses, and they land here.
#include <filesystem>
#include <string>
#include <vector>

namespace vq::test {

struct TlsHost {
  std::string name;                   // e.g. "api.groq.com"
  std::string address;                // a loopback address of its own, e.g. "127.0.0.2"
  std::filesystem::path certificate;  // signed by the test CA for `name`
  std::filesystem::path key;
};

class PrivateNetwork {
 public:
  // Enters the namespace once for the process; must run before any thread is started.
  // Answers the reason when it cannot (not root, no openssl...), or empty.
  static std::string enter(const std::vector<std::pair<std::string, std::string>>& hosts);
  // Why the process is not inside the namespace, or empty once it is.
  static const std::string& missing();
  // The host by name, with its certificate; only after a successful enter().
  static const TlsHost& host(const std::string& name);
};

}  // namespace vq::test
