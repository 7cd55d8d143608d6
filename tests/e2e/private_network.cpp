/*
 * Builds, once per process, a throwaway certificate authority, a server key and certificate for
 * each requested host name, and a hosts file that maps each name to its address. It then asks
 * enter_private_namespace to mount these files over /etc/hosts and the system CA bundle.
 * PrivateNetwork::enter runs set_up on its first call and records the outcome in a single
 * process-wide State. That State holds whether the namespace was entered, why not, and each host's
 * key and certificate paths; missing() and host() only read it. The temporary folder holding the
 * files is removed when the State is destroyed at process exit.
 */
#include "e2e/private_network.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "e2e/program.hpp"
#include "support/private_namespace.hpp"

extern char** environ;

namespace vq::test {
namespace {

namespace fs = std::filesystem;

// missing starts out holding a reason, so missing() reports failure even when enter() was never
// called.
struct State {
  bool entered = false;
  std::string missing = "the private network was not set up";
  fs::path folder;
  std::map<std::string, TlsHost> hosts;
  // Runs at static destruction; folder is set only after mkdtemp succeeds, so nothing is removed
  // when set_up stopped before that.
  ~State() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

State& state() {
  // Constructed on first use and shared by every function in this file.
  static State s;
  return s;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  // Copies the current environment so openssl finds itself through the same PATH; environ ends at
  // a null pointer.
  for (char** var = environ; *var; ++var) env.emplace_back(*var);
  return env;
}

bool openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Only exit code 0 counts; run_command answers -1 when spawning fails or the process ends by a
  // signal, so those fail too.
  return run_command(argv, own_environment()) == 0;
}

// A key and a certificate for `name`, signed by the CA in the folder.
bool make_host_certificate(const fs::path& folder, TlsHost& host) {
  host.key = folder / (host.name + ".key");
  host.certificate = folder / (host.name + ".crt");
  fs::path request = folder / (host.name + ".csr");
  fs::path extensions = folder / (host.name + ".ext");
  // The temporary stream is flushed and closed at the end of this statement, before openssl reads
  // the extension file.
  std::ofstream(extensions) << "subjectAltName=DNS:" << host.name
                            << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  // The && skips signing when the request could not be made; -CAcreateserial writes a serial file
  // next to the CA on first use.
  return openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  host.key, "-out", request, "-subj", "/CN=" + host.name}) &&
         openssl({"x509", "-req", "-in", request, "-CA", folder / "ca.crt", "-CAkey", folder / "ca.key",
                  "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out", host.certificate});
}

std::string set_up(const std::vector<std::pair<std::string, std::string>>& hosts) {
  State& s = state();
  if (::geteuid() != 0) return "needs root for a private mount and network namespace";
  if (!fs::exists("/etc/ssl/certs/ca-certificates.crt")) return "no /etc/ssl/certs/ca-certificates.crt to replace";

  std::string pattern = (fs::temp_directory_path() / "vq-e2e-net.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the real folder path.
  if (!::mkdtemp(pattern.data())) return "cannot create a temporary folder";
  s.folder = pattern;

  if (!openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                s.folder / "ca.key", "-out", s.folder / "ca.crt", "-days", "2", "-subj", "/CN=VelquorAI test CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}))
    return "openssl could not make the test CA (is openssl installed?)";
  std::string hosts_text = read_file("/etc/hosts");
  if (!hosts_text.empty() && hosts_text.back() != '\n') hosts_text += '\n';
  for (const auto& [name, address] : hosts) {
    TlsHost host{name, address, {}, {}};
    if (!make_host_certificate(s.folder, host)) return "openssl could not sign a certificate for " + name;
    hosts_text += address + " " + name + "\n";
    s.hosts[name] = host;
  }
  std::ofstream(s.folder / "hosts") << hosts_text;
  // The bundle holds only the test CA, so inside the namespace no system CA is trusted.
  fs::copy_file(s.folder / "ca.crt", s.folder / "ca-bundle.crt");

  // Its answer becomes set_up's answer, and enter treats an empty string as success.
  return enter_private_namespace(
      {{s.folder / "hosts", "/etc/hosts"}, {s.folder / "ca-bundle.crt", "/etc/ssl/certs/ca-certificates.crt"}});
}

}  // namespace

std::string PrivateNetwork::enter(const std::vector<std::pair<std::string, std::string>>& hosts) {
  State& s = state();
  // After a success, later calls do nothing; after a failure, set_up is tried again.
  if (s.entered) return "";
  s.missing = set_up(hosts);
  s.entered = s.missing.empty();
  return s.missing;
}

const std::string& PrivateNetwork::missing() { return state().missing; }

// Throws for any name not given to a successful enter, including every name before one.
const TlsHost& PrivateNetwork::host(const std::string& name) {
  auto it = state().hosts.find(name);
  if (it == state().hosts.end()) throw std::logic_error("no such host in the private network: " + name);
  return it->second;
}

}  // namespace vq::test
