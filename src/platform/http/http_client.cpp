#include "platform/http/http_client.hpp"

#include "lib/c_handle.hpp"
#include "platform/http/abandon.hpp"
#include "platform/http/body_text.hpp"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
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

// What a socket may hold that has not gone out yet: the kernel would otherwise take megabytes
// of an upload in at once and hold them for as long as a slow uplink takes to send them.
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

using Clock = std::chrono::steady_clock;

// How often a transfer that waits looks at its sockets and at the clock: a give-up lands at
// most this much after its time.
constexpr std::chrono::milliseconds kTick{100};

// What a transfer has moved so far; any change is progress.
struct Motion {
  bool connected = false;       // the connection is ready for the request
  curl_off_t uploaded = 0;      // request body handed to the connection
  curl_off_t header_bytes = 0;  // of the answer
  curl_off_t downloaded = 0;    // answer body
  long unacknowledged = 0;      // bytes the kernel holds that the peer has not acknowledged
  bool operator==(const Motion&) const = default;
};

int connection_ready(void* connected, char*, char*, int, int) {
  *static_cast<bool*>(connected) = true;
  return CURL_PREREQFUNC_OK;
}

Motion motion(CURL* h, bool connected, const std::set<int>& sockets) {
  Motion m;
  m.connected = connected;
  curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &m.uploaded);
  curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &m.downloaded);
  long header_bytes = 0;
  curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &header_bytes);
  m.header_bytes = header_bytes;
  // An upload's last bytes sit in the kernel after libcurl has handed them over; while the
  // peer acknowledges them, the upload still moves.
  for (int fd : sockets) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) == 0) m.unacknowledged += queued;
  }
  return m;
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// What stopped, in words that the user reads behind the callers' prefixes.
std::string stall_text(CURL* h, const Motion& m, std::chrono::milliseconds limit) {
  const std::string lasting = " for " + duration_text(limit);
  if (m.header_bytes > 0 || m.downloaded > 0) return "the service sent nothing more of its answer" + lasting;
  curl_off_t upload_size = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &upload_size);
  if (m.unacknowledged > 0 || m.uploaded < upload_size) return "the upload made no progress" + lasting;
  return "the service sent nothing" + lasting;
}

struct Ending {
  CURLcode code = CURLE_OK;
  std::string message;  // the client's own description, in place of libcurl's
};

// Runs the transfer of `h`, already in `multi`, until libcurl ends it or nothing has moved for
// `limit` since the connection was ready. libcurl's own low-speed check would only start to
// count once its speed, averaged over several seconds, had fallen to nothing.
Ending run_transfer(CURLM* multi, CURL* h, const bool& connected, const std::set<int>& sockets,
                    std::chrono::milliseconds limit) {
  Motion seen;
  Clock::time_point moved = Clock::now();
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK)
      return {CURLE_FAILED_INIT, curl_multi_strerror(mc)};
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == h) return {message->data.result, {}};
    if (requests_abandoned()) return {CURLE_ABORTED_BY_CALLBACK, {}};

    const Clock::time_point now = Clock::now();
    if (Motion current = motion(h, connected, sockets); current != seen) {
      seen = current;
      moved = now;
    }
    auto wait = kTick;
    // Until the connection is ready, libcurl's connect time-out is the limit.
    if (seen.connected) {
      const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(limit - (now - moved));
      if (remaining <= std::chrono::milliseconds::zero()) return {CURLE_OPERATION_TIMEDOUT, stall_text(h, seen, limit)};
      wait = std::min(wait, remaining);
    }
    if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr); mc != CURLM_OK)
      return {CURLE_FAILED_INIT, curl_multi_strerror(mc)};
  }
}

}  // namespace

bool has_control_character(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

struct Client::Impl {
  // The sockets of this client's connections. Declared first: the multi handle closes the
  // connections it keeps when it goes.
  std::set<int> sockets;
  // The transfers run in a multi handle of the client's own, which keeps the connection
  // between requests, so that the client decides when a stall has lasted too long.
  UniqueCPtr<CURLM, curl_multi_cleanup> multi;
  UniqueCPtr<CURL, curl_easy_cleanup> handle;
  std::chrono::milliseconds timeout{kDefaultTimeout};
  // One easy handle and its multi handle serve every request; libcurl forbids using them from
  // two threads at the same time.
  std::mutex mutex;
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::build(const ClientOptions& options) {
  global_init_once();
  auto impl = std::make_unique<Impl>();
  impl->multi.reset(curl_multi_init());
  impl->handle.reset(curl_easy_init());
  if (impl->multi == nullptr || impl->handle == nullptr) return fail("libcurl could not create a transfer handle");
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
  CURLM* multi = impl_->multi.get();
  if (h == nullptr || multi == nullptr)
    return std::unexpected(Failure{FailureKind::send, "libcurl could not create a transfer handle"});

  // Reset forgets the previous request's options; the multi handle keeps the connections.
  curl_easy_reset(h);
  char error[CURL_ERROR_SIZE] = {};
  BodySink sink;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // A limit on stalls, not on the whole exchange (run_transfer keeps it once connected): a long
  // recording on a slow uplink takes minutes to send, while a service that stops answering
  // still fails after the time-out.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->timeout.count()));
  bool connected = false;
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &connection_ready);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &connected);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &limit_unsent);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  detail::watch_transfer(h, &impl_->sockets);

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

  Ending ending{CURLE_ABORTED_BY_CALLBACK, {}};
  if (!requests_abandoned()) {
    if (CURLMcode mc = curl_multi_add_handle(multi, h); mc != CURLM_OK) {
      ending = {CURLE_FAILED_INIT, curl_multi_strerror(mc)};
    } else {
      ending = run_transfer(multi, h, connected, impl_->sockets, impl_->timeout);
      // Ends a transfer still under way (and closes its connection); a finished one leaves its
      // connection for the next request.
      curl_multi_remove_handle(multi, h);
    }
  }
  const CURLcode rc = ending.code;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Nothing of this request may outlive it inside the handle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);
  char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  if (rc != CURLE_OK) {
    std::string message = requests_abandoned()      ? std::string(kAbandoned)
                          : sink.too_large          ? "Answer body is larger than 4 MiB"
                          : !ending.message.empty() ? std::move(ending.message)
                                                    : describe(rc, error);
    if (status != 0)
      return std::unexpected(Failure{FailureKind::read, std::move(message), static_cast<int>(status),
                                     body_text(std::move(sink.body), content_type)});
    return std::unexpected(Failure{FailureKind::send, std::move(message)});
  }
  return Response{static_cast<int>(status), body_text(std::move(sink.body), content_type)};
}

}  // namespace vq::http
