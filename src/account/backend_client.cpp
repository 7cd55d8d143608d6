#include "account/backend_client.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>

#ifndef VQ_BACKEND_URL
#error "VQ_BACKEND_URL must be defined by the build"
#endif

namespace vq::account {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// The host of what follows "http:", brackets of an IPv6 address included, or nothing when
// the authority is not one that every URL reader splits alike: the HTTP client forgives
// missing or extra slashes, reads the first "@" where the standard reads the last, and
// decodes %XX in a host, so anything unusual is taken as no host at all.
std::optional<std::string_view> plain_http_host(std::string_view rest) {
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (!is_printable(authority) || authority.find('\\') != std::string_view::npos) return std::nullopt;
  if (auto at = authority.find('@'); at != std::string_view::npos) {
    if (authority.find('@', at + 1) != std::string_view::npos) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
  } else if (auto at = authority.find(':'); at != std::string_view::npos) {
    host = authority.substr(0, at);
    port = authority.substr(at);
  }
  if (!port.empty() && (port[0] != ':' || !std::all_of(port.begin() + 1, port.end(), is_digit))) return std::nullopt;
  return host;
}

// 127.0.0.0/8 in its plain dotted form only: the HTTP client reads a leading zero as octal
// (0127.0.0.1 is 87.0.0.1), and short or numeric forms are not worth the risk.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  while (true) {
    auto dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit)) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool is_loopback_host(std::string_view host) {
  // The HTTP client answers "localhost" itself with loopback addresses; "localhost." with its
  // final dot would be asked of DNS.
  if (equals_ignoring_case(host, "localhost")) return true;
  if (host.starts_with('[') && host.ends_with(']')) {
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    return ::inet_pton(AF_INET6, inner.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  return is_loopback_ipv4(host);
}

}  // namespace

std::string_view builtin_backend_url() { return VQ_BACKEND_URL; }

std::string request_url(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  url += path;
  return url;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

http::Client backend_client() {
  return backend_client_or_default(http::Client::build(http::ClientOptions{kBackendTimeout}));
}

http::Client backend_client_or_default(Result<http::Client> built) {
  if (built) return std::move(*built);
  return http::Client::with_defaults();
}

std::optional<std::string> plain_http_refusal(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || !equals_ignoring_case(url.substr(0, colon), "http")) return std::nullopt;

  auto host = plain_http_host(url.substr(colon + 1));
  if (host && is_loopback_host(*host)) return std::nullopt;
  // Only the host is named: the rest of the address may hold a password or the sign-in code.
  std::string where = host && !host->empty() ? fmt::format(" to http://{}", *host) : "";
  return fmt::format(
      "Refused to send unencrypted{}: the backend address must begin with https:// (http:// is allowed only for this "
      "computer)",
      where);
}

std::expected<http::Response, http::Failure> backend_send(const http::Client& client, const http::Request& request) {
  if (auto refusal = plain_http_refusal(request.url))
    return std::unexpected(http::Failure{http::FailureKind::send, std::move(*refusal)});
  auto answer = client.send(request);
  if (!answer && answer.error().kind == http::FailureKind::read) {
    // A part of a success answer is not trusted; of an error answer it is kept to be shown.
    int status = answer.error().status;
    bool success = status >= 200 && status <= 299;
    return http::Response{status, success ? std::string() : std::move(answer.error().body)};
  }
  return answer;
}

}  // namespace vq::account
