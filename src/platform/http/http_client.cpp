#include "platform/http/http_client.hpp"

#include "lib/c_handle.hpp"
#include "platform/http/abandon.hpp"
#include "platform/http/body_text.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

namespace vq::http {
namespace {

bool has_web_scheme(std::string_view url) {
  auto starts_with_ignoring_case = [url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts_with_ignoring_case("http://") || starts_with_ignoring_case("https://");
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string body;
  bool too_large = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::size_t n = size * count;
  if (n > kMaxAnswerBytes - sink->body.size()) {
    // Returning less than was given ends the transfer.
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

std::string describe(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return detail;
  return curl_easy_strerror(code);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// What a socket may hold that has not gone out yet. The kernel would otherwise queue megabytes
// of an upload, and on a slow uplink their sending, after the client has handed over the last
// byte, would look like a stalled service for many seconds.
constexpr int kUnsentLimit = 128 * 1024;

int limit_unsent(void*, curl_socket_t fd, curlsocktype purpose) {
  // Best effort: a socket without the option only keeps the kernel's own, larger queue.
  if (purpose == CURLSOCKTYPE_IPCXN)
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentLimit, sizeof kUnsentLimit);
  return CURL_SOCKOPT_OK;
}

using Slist = UniqueCPtr<curl_slist, curl_slist_free_all>;
using Mime = UniqueCPtr<curl_mime, curl_mime_free>;

bool append_header(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();  // grown is the same list, one entry longer
  list.reset(grown);
  return true;
}

constexpr std::chrono::milliseconds kDefaultTimeout{30'000};

}  // namespace

bool has_control_character(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

struct Client::Impl {
  UniqueCPtr<CURL, curl_easy_cleanup> handle;
  std::chrono::milliseconds timeout{kDefaultTimeout};
  // One easy handle keeps its connection between requests; libcurl forbids sharing it
  // between threads at the same time.
  std::mutex mutex;
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::build(const ClientOptions& options) {
  global_init_once();
  auto impl = std::make_unique<Impl>();
  impl->handle.reset(curl_easy_init());
  if (impl->handle == nullptr) return fail("libcurl could not create a transfer handle");
  if (options.timeout) impl->timeout = *options.timeout;
  return Client(std::move(impl));
}

Client Client::with_defaults() {
  if (auto built = build(ClientOptions{kDefaultTimeout})) return std::move(*built);
  // No handle: every request then fails as not sent.
  return Client(std::make_unique<Impl>());
}

std::expected<Response, Failure> Client::send(const Request& request) const {
  if (!impl_) return std::unexpected(Failure{FailureKind::send, "HTTP client was moved from"});
  // libcurl would guess a scheme for "host/path" and also speaks file:, ftp: and more; a
  // bearer token or sign-in code goes only to a web address.
  if (!has_web_scheme(request.url))
    return std::unexpected(Failure{FailureKind::send, "URL does not begin with http:// or https://"});
  std::lock_guard guard(impl_->mutex);
  CURL* h = impl_->handle.get();
  if (h == nullptr) return std::unexpected(Failure{FailureKind::send, "libcurl could not create a transfer handle"});

  // Reset forgets the previous request's options but keeps the connection cache.
  curl_easy_reset(h);
  char error[CURL_ERROR_SIZE] = {};
  BodySink sink;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // A limit on stalls, not on the whole exchange: a long recording on a slow uplink takes
  // minutes to send, while a service that stops answering still fails after the time-out.
  const long stall_ms = static_cast<long>(impl_->timeout.count());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, stall_ms);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, (stall_ms + 999) / 1000));
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &limit_unsent);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  detail::watch_transfer(h);

  bool has_accept = false, has_expect = false, has_content_type = false;
  Slist headers;
  for (const auto& [name, value] : request.headers) {
    // Checked before anything goes out; the value may be a secret, so it is not quoted.
    if (name.empty() || has_control_character(name) || name.find(':') != std::string::npos)
      return std::unexpected(
          Failure{FailureKind::send, "Header name is empty or holds a colon or a control character"});
    if (has_control_character(value))
      return std::unexpected(
          Failure{FailureKind::send, "Header " + name + " holds a line break or another control character"});
    has_accept = has_accept || equals_ignoring_case(name, "Accept");
    has_expect = has_expect || equals_ignoring_case(name, "Expect");
    has_content_type = has_content_type || equals_ignoring_case(name, "Content-Type");
    // "Name;" is libcurl's spelling of a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (!append_header(headers, line)) return std::unexpected(Failure{FailureKind::send, "out of memory"});
  }
  // Only the caller's headers go out: switch off the ones libcurl would add by itself.
  if (!has_accept) append_header(headers, "Accept:");
  if (!has_expect) append_header(headers, "Expect:");
  if (request.body && !request.multipart && !has_content_type) append_header(headers, "Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  Mime mime;
  if (request.multipart) {
    mime.reset(curl_mime_init(h));
    if (!mime) return std::unexpected(Failure{FailureKind::form, "out of memory"});
    for (const FormPart& part : *request.multipart) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      if (p == nullptr) return std::unexpected(Failure{FailureKind::form, "out of memory"});
      CURLcode rc = curl_mime_name(p, part.name.c_str());
      if (rc == CURLE_OK) rc = curl_mime_data(p, part.data.data(), part.data.size());
      if (rc == CURLE_OK && part.filename) rc = curl_mime_filename(p, part.filename->c_str());
      if (rc == CURLE_OK && part.content_type) rc = curl_mime_type(p, part.content_type->c_str());
      if (rc != CURLE_OK) return std::unexpected(Failure{FailureKind::form, curl_easy_strerror(rc)});
    }
  }

  const std::string empty;
  const std::string& raw = request.body ? *request.body : empty;
  if (request.method == "GET" && !request.body && !request.multipart) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (mime) {
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, raw.data());
    }
  }

  CURLcode rc = requests_abandoned() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Nothing of this request may outlive it inside the handle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  if (rc != CURLE_OK) {
    std::string message = requests_abandoned() ? std::string(kAbandoned)
                          : sink.too_large     ? "Answer body is larger than 4 MiB"
                                               : describe(rc, error);
    if (status != 0)
      return std::unexpected(Failure{FailureKind::read, std::move(message), static_cast<int>(status),
                                     body_text(std::move(sink.body), content_type)});
    return std::unexpected(Failure{FailureKind::send, std::move(message)});
  }
  return Response{static_cast<int>(status), body_text(std::move(sink.body), content_type)};
}

}  // namespace vq::http
