// The HTTP client against a real server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "platform/http/http_client.hpp"
#include "support/huge_body.hpp"
#include "support/loopback_server.hpp"
#include "support/raw_http.hpp"

namespace {

using namespace std::chrono_literals;
using vq::http::Client;
using vq::http::FailureKind;
using vq::http::FormPart;
using vq::http::Request;
using vq::test::LoopbackServer;

// Byte i is 'a' + (i*7 + i/251) % 26. The i*7 term alone would repeat every 26 bytes, and the
// i/251 term shifts that run every 251 bytes, so a lost or repeated stretch shows when the texts
// are compared. For example, byte 1 is 'h', and byte 251 is (1757 + 1) % 26 = 16, which is 'q'.
std::string patterned(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

using vq::test::lower_names;

// Builds a client with only the given time-out set. A failed build is reported through
// EXPECT_TRUE, because ASSERT macros can only be used in functions that return void.
Client client_with_timeout(std::chrono::milliseconds timeout) {
  auto built = Client::build({timeout});
  EXPECT_TRUE(built.has_value());
  return std::move(*built);
}

// Each test gets a new LoopbackServer and a new counter. SetUp registers every route before it
// starts the server, so index 0 of requests() is the current test's first recorded request.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 3 MiB plus 17 bytes, which is under kAnswerCap, so it must arrive whole. ReadsTheWholeBody
    // rebuilds the same text to compare against.
    server_.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(patterned(3 * 1024 * 1024 + 17), "text/plain");
    });
    // Records the request, so tests can see its header names and the port it came from. It then
    // answers with the status taken from the path and the text "body of N".
    server_.server.Get("/status/(\\d+)", [this](const httplib::Request& req, httplib::Response& res) {
      server_.record(req);
      res.status = std::stoi(req.matches[1]);
      res.set_content("body of " + std::string(req.matches[1]), "text/plain");
    });
    // The ContentReader form of handler lets record_with_body read the body itself, whether raw or
    // multipart. The answer is always "{}".
    server_.server.Post(
        "/echo", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
          server_.record_with_body(req, reader);
          res.set_content("{}", "application/json");
        });
    // Holds the answer for 10 s, far beyond the 300 ms to 1 s limits used here, so the client
    // gives up before any byte of the head arrives.
    server_.server.Get("/late", [this](const httplib::Request&, httplib::Response& res) {
      server_.hold(10s);
      res.set_content("too late", "text/plain");
    });
    server_.server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Promises 1000 bytes but writes only the 7 of "partial" on the first call, then holds and
      // returns false. The head with status 200 is already out, so the client fails while reading
      // the body.
      res.set_content_provider(1000, "text/plain", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0) sink.write("partial", 7);
        server_.hold(10s);
        return false;
      });
    });
    // The path gives the status and the size of the answer. huge_answer adds what it sends to
    // served_, which lets the cap test bound how much went out.
    server_.server.Get("/huge/(\\d+)/(\\d+)", [this](const httplib::Request& req, httplib::Response& res) {
      vq::test::huge_answer(res, std::stoi(req.matches[1]), std::stoull(req.matches[2]), served_);
    });
    // 1 KiB every 50 ms: slow, but never 300 ms without progress.
    server_.server.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      // 20 KiB in 20 calls of 1 KiB, one every 50 ms. That is about 1 s in all, more than three
      // times a 300 ms limit, yet no single gap reaches the limit.
      res.set_content_provider(20 * 1024, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(50ms);
        return sink.write(std::string(1024, 't').data(), 1024);
      });
    });
    // Sends the request's bytes back under the content type named in X-Answer-Type, so each case
    // picks the charset the client must decode from.
    server_.server.Post("/encoded", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, req.get_header_value("X-Answer-Type").c_str());
    });
    server_.start();
  }

  std::string url(const std::string& path) const { return server_.base() + path; }

  LoopbackServer server_;
  // Bytes the /huge handler has sent. The cap test resets this to 0 before each case.
  std::shared_ptr<std::atomic<std::size_t>> served_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// The most a client reads of one answer; no answer of the services comes near it.
constexpr std::size_t kAnswerCap = 4 * 1024 * 1024;

TEST_F(HttpClientTest, ReadsTheWholeBody) {
  // Compared byte for byte with the patterned text, so a piece that is lost, repeated or out of
  // order fails the test.
  auto response = Client::with_defaults().send({"GET", url("/big"), {}, {}, {}});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, patterned(3 * 1024 * 1024 + 17));
}

TEST_F(HttpClientTest, BodyIsDecodedToUtf8Text) {
  struct Case {
    const char* content_type;
    std::string bytes;
    std::string text;
  };
  // UTF-8 passes unchanged. ISO-8859-1 bytes FC and DF become ü and ß, and windows-1252 byte 80
  // becomes the euro sign, even when quoted with no space after the semicolon. An unknown charset
  // leaves ASCII as it is, and a NUL is kept because both strings are given their length of 8. The
  // ISO-8859-1 literal is split because \xdf followed by e would be read as one longer hex escape.
  const Case cases[] = {
      {"application/json", "{\"a\":\"Gr\xc3\xbc\xc3\x9f\"}", "{\"a\":\"Gr\u00fc\u00df\"}"},
      {"text/plain; charset=utf-8", "\xe2\x82\xac", "\u20ac"},
      {"text/plain; charset=ISO-8859-1",
       "Gr\xfc\xdf"
       "e",
       "Gr\u00fc\u00dfe"},
      {"text/plain;charset=\"windows-1252\"", "\x80 5", "\u20ac 5"},
      {"text/plain; charset=no-such-charset", "plain", "plain"},
      // Bytes that are not UTF-8 become U+FFFD instead of reaching an error text raw.
      {"application/json", "ok \xff", "ok \ufffd"},
      {"text/plain", std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
  };
  Client client = Client::with_defaults();
  for (const auto& c : cases) {
    auto response = client.send({"POST", url("/encoded"), {{"X-Answer-Type", c.content_type}}, c.bytes, {}});
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, c.text) << c.content_type;
  }
}

TEST_F(HttpClientTest, AnyStatusComesBackWithItsBody) {
  Client client = Client::with_defaults();
  // Error statuses are answers too: each one comes back as a Response with its status and body,
  // not as a Failure.
  for (int status : {200, 201, 401, 403, 404, 429, 500, 503}) {
    auto response = client.send({"GET", url("/status/" + std::to_string(status)), {}, {}, {}});
    ASSERT_TRUE(response.has_value()) << status << ": " << response.error().message;
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, "body of " + std::to_string(status));
  }
}

TEST_F(HttpClientTest, GetSendsNoHeaderOfItsOwn) {
  auto response = Client::with_defaults().send({"GET", url("/status/200"), {}, {}, {}});
  ASSERT_TRUE(response.has_value());
  auto seen = server_.requests().at(0);
  // Only the host name arrives, so a GET carries no header the client added on its own.
  EXPECT_EQ(lower_names(seen), (std::set<std::string>{"host"}));
}

TEST_F(HttpClientTest, RawBodyCarriesOnlyTheCallersHeaders) {
  // Over 1 MiB, where libcurl would otherwise ask for "100-continue".
  std::string body = patterned(1536 * 1024);
  Request request{
      "POST", url("/echo"), {{"Authorization", "Bearer k-123"}, {"Content-Type", "application/json"}}, body, {}};
  auto response = Client::with_defaults().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  auto seen = server_.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  // Exactly these four names: the caller's two plus host and content-length. No Expect header
  // appears, despite the size.
  EXPECT_EQ(lower_names(seen), (std::set<std::string>{"host", "authorization", "content-type", "content-length"}));
  EXPECT_EQ(seen.header("Authorization"), "Bearer k-123");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, body);
}

TEST_F(HttpClientTest, RawBodyWithoutContentTypeGetsNone) {
  auto response = Client::with_defaults().send({"POST", url("/echo"), {}, std::string("a=b"), {}});
  ASSERT_TRUE(response.has_value());
  auto seen = server_.requests().at(0);
  // With no Content-Type from the caller, the body goes out with only its length.
  EXPECT_EQ(lower_names(seen), (std::set<std::string>{"host", "content-length"}));
  EXPECT_EQ(seen.body, "a=b");
}

TEST_F(HttpClientTest, MultipartPartsArriveInOrderWithTheirNamesAndTypes) {
  std::string file = patterned(2 * 1024 * 1024);
  // A NUL and a CR early in a 2 MiB file: framing that stopped at either byte would cut the part
  // short.
  file[10] = '\0';
  file[11] = '\r';
  // Parts with no filename or type must arrive with neither. "language" checks that an empty value
  // still makes a part, keeping four parts in their given order.
  std::vector<FormPart> parts = {
      {"file", file, "audio.wav", "audio/wav"},
      {"model", "whisper-large-v3", {}, {}},
      {"language", "", {}, {}},
      {"response_format", "json", {}, {}},
  };
  auto response = Client::with_defaults().send({"POST", url("/echo"), {{"Authorization", "Bearer x"}}, {}, parts});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  auto seen = server_.requests().at(0);
  EXPECT_EQ(lower_names(seen), (std::set<std::string>{"host", "authorization", "content-type", "content-length"}));
  // The client picks the boundary, so only the prefix can be checked.
  EXPECT_TRUE(seen.header("Content-Type").starts_with("multipart/form-data; boundary=")) << seen.header("Content-Type");
  ASSERT_EQ(seen.parts.size(), 4u);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(seen.parts[i].name, parts[i].name);
    EXPECT_EQ(seen.parts[i].filename, parts[i].filename.value_or(""));
    EXPECT_EQ(seen.parts[i].content_type, parts[i].content_type.value_or(""));
    EXPECT_EQ(seen.parts[i].content, parts[i].data) << parts[i].name;
  }
}

TEST_F(HttpClientTest, OneClientKeepsItsConnection) {
  Client client = Client::with_defaults();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.send({"GET", url("/status/200"), {}, {}, {}}).has_value());
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  // Equal remote ports on all three requests mean they shared one TCP connection.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_EQ(seen[1].remote_port, seen[2].remote_port);
}

TEST_F(HttpClientTest, ConcurrentRequestsOnOneClientAllComplete) {
  Client client = Client::with_defaults();
  std::vector<std::thread> threads;
  std::atomic<int> good = 0;
  // Four threads send five requests each on one client. All 20 must succeed, and the server must
  // have recorded exactly 20.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string body = "thread " + std::to_string(t) + " request " + std::to_string(i);
        auto response = client.send({"POST", url("/echo"), {{"Content-Type", "text/plain"}}, body, {}});
        if (response && response->status == 200 && response->body == "{}") ++good;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, 20);
  EXPECT_EQ(server_.requests().size(), 20u);
}

TEST_F(HttpClientTest, AnswerAfterTheTimeoutIsASendFailure) {
  auto response = client_with_timeout(300ms).send({"GET", url("/late"), {}, {}, {}});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, FailureKind::send);
  // No head arrived within 300 ms, so no status was received and it stays 0.
  EXPECT_EQ(response.error().status, 0);
  EXPECT_FALSE(response.error().message.empty());
}

TEST_F(HttpClientTest, BodyStallingAfterTheHeadersIsAReadFailure) {
  auto response = client_with_timeout(300ms).send({"GET", url("/stall"), {}, {}, {}});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, FailureKind::read);
  // The status is 200 because the head had arrived before the body stopped.
  EXPECT_EQ(response.error().status, 200);
  EXPECT_FALSE(response.error().message.empty());
}

// The failure of a stalled exchange says in words what stopped and for how long; it reaches the
// user behind the callers' own prefixes.
TEST_F(HttpClientTest, AStallIsToldByWhatStopped) {
  vq::test::LoopbackListener deaf;  // takes connections in and reads nothing
  struct Case {
    const char* what;
    std::chrono::milliseconds limit;
    Request request;
    FailureKind kind;
    std::string message;
  };
  // 500 ms is worded in milliseconds and 1 s in seconds. The kind shows whether the head had
  // arrived. The upload case sends 64 MiB to a listener that never reads, so once the buffers
  // fill, no byte moves.
  const Case cases[] = {
      {"no answer", 500ms, {"GET", url("/late"), {}, {}, {}}, FailureKind::send, "the service sent nothing for 500 ms"},
      {"no answer, whole seconds",
       1s,
       {"GET", url("/late"), {}, {}, {}},
       FailureKind::send,
       "the service sent nothing for 1 s"},
      {"answer stopped",
       500ms,
       {"GET", url("/stall"), {}, {}, {}},
       FailureKind::read,
       "the service sent nothing more of its answer for 500 ms"},
      // More than the socket buffers of both sides take in.
      {"upload stuck",
       500ms,
       {"POST", deaf.url() + "/x", {{"Content-Type", "application/octet-stream"}}, std::string(64u << 20, 'x'), {}},
       FailureKind::send,
       "the upload made no progress for 500 ms"},
  };
  for (const Case& c : cases) {
    // A new client for each case, since each case has its own limit.
    auto response = client_with_timeout(c.limit).send(c.request);
    ASSERT_FALSE(response.has_value()) << c.what;
    EXPECT_EQ(response.error().kind, c.kind) << c.what;
    EXPECT_EQ(response.error().message, c.message) << c.what;
  }
}

// The time-out limits a stall, not the whole exchange: an answer that keeps coming in takes as
// long as it takes.
TEST_F(HttpClientTest, AnAnswerThatKeepsComingOutlastsTheTimeout) {
  // About 1 s of trickle against a 300 ms limit: this passes only if the limit counts from the
  // last byte received.
  auto response = client_with_timeout(300ms).send({"GET", url("/trickle"), {}, {}, {}});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, std::string(20 * 1024, 't'));
}

TEST_F(HttpClientTest, AnUploadThatKeepsMovingOutlastsTheTimeout) {
  // 256 KiB read at 64 KiB a second by a server that stops reading now and then.
  LoopbackServer slow;
  slow.server.Post("/slow", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
    std::size_t got = 0;
    reader([&](const char*, std::size_t size) {
      got += size;
      // Sleeps in proportion to what was read, for 64 KiB a second. For 16 KiB that is 16384 ×
      // 1,000,000 / 65536 = 250,000 µs, a quarter of a second.
      std::this_thread::sleep_for(std::chrono::microseconds(size * 1'000'000 / (64 * 1024)));
      return true;
    });
    res.set_content(std::to_string(got), "text/plain");
  });
  // A small receive buffer, so that the pace of reading is the pace of the upload.
  slow.server.set_socket_options([](socket_t fd) {
    int size = 16 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  });
  slow.start();
  // 256 KiB at 64 KiB a second takes about 4 s, four times the 1 s limit, so this succeeds only if
  // progress restarts the limit.
  auto response = client_with_timeout(1s).send(
      {"POST", slow.base() + "/slow", {{"Content-Type", "application/octet-stream"}}, patterned(256 * 1024), {}});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  // The handler answers with the byte count it read, so 262144 shows the whole upload arrived.
  EXPECT_EQ(response->body, std::to_string(256 * 1024));
}

// Neither an error page nor a success answer may take the memory of what it sends: reading
// stops at the cap, whatever the status.
TEST_F(HttpClientTest, AnswersBeyondTheCapAreReadFailuresWithBoundedMemory) {
  Client client = Client::with_defaults();
  struct Case {
    int status;
    std::size_t size;
  } cases[] = {{500, std::size_t{100} << 20}, {200, std::size_t{1} << 30}, {200, kAnswerCap + 1}};
  for (const auto& c : cases) {
    *served_ = 0;
    auto response =
        client.send({"GET", url("/huge/" + std::to_string(c.status) + "/" + std::to_string(c.size)), {}, {}, {}});
    ASSERT_FALSE(response.has_value()) << c.size;
    EXPECT_EQ(response.error().kind, FailureKind::read);
    // The head arrived, so even these read failures keep their status.
    EXPECT_EQ(response.error().status, c.status);
    // kAnswerCap is 4 × 1024 × 1024, which the message words as 4 MiB.
    EXPECT_NE(response.error().message.find("4 MiB"), std::string::npos) << response.error().message;
    // What went out is the cap and what the socket buffers held beyond it, not the answer
    // (bench_answer_cap measures the memory this takes).
    EXPECT_LT(served_->load(), std::size_t{64} << 20) << c.size;
  }
  // An answer of exactly the cap is read whole, and the client goes on working.
  auto at_cap = client.send({"GET", url("/huge/200/" + std::to_string(kAnswerCap)), {}, {}, {}});
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error().message;
  EXPECT_EQ(at_cap->body, std::string(kAnswerCap, 'x'));
}

TEST_F(HttpClientTest, ClientStillWorksAfterAFailedRequest) {
  Client client = client_with_timeout(300ms);
  // The /stall read failure must leave the client able to send again.
  ASSERT_FALSE(client.send({"GET", url("/stall"), {}, {}, {}}).has_value());
  auto response = client.send({"GET", url("/status/201"), {}, {}, {}});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 201);
}

// A line break in a header value would end the header there and let the rest of the value be
// read as headers (or a body) of the attacker's choosing.
TEST_F(HttpClientTest, HeadersWithControlCharactersAreRefusedBeforeSending) {
  // Each case holds CR, LF, NUL, another byte below 0x20, a tab or DEL, in either the value or the
  // name.
  const std::pair<std::string, std::string> headers[] = {
      {"Authorization", "Bearer k\r\nX-Injected: yes"},
      {"Authorization", "Bearer k\nX-Injected: yes"},
      {"Authorization", "Bearer k\rX"},
      {"Authorization", std::string("Bearer k\0x", 10)},
      {"Authorization", "Bearer k\x01"},
      {"Authorization", "Bearer\tk"},
      {"Authorization", "Bearer k\x7f"},
      {"X-Name\r\nX-Injected", "yes"},
      {"X-Name: yes\r\n", ""},
  };
  Client client = Client::with_defaults();
  for (const auto& [name, value] : headers) {
    // The bad header comes after a valid one, so the check must look past the first header.
    auto response = client.send({"GET", url("/status/200"), {{"Accept", "*/*"}, {name, value}}, {}, {}});
    ASSERT_FALSE(response.has_value()) << value;
    EXPECT_EQ(response.error().kind, FailureKind::send);
    EXPECT_TRUE(response.error().message.find("control character") != std::string::npos) << response.error().message;
    // The value may be a secret: it stays out of the error text.
    if (value.size() > 8) {
      // substr(7) skips "Bearer ". For "Bearer k\x01" (10 bytes) that leaves "k\x01". Values of 8
      // bytes or fewer, like the name cases' "yes" and "", are not checked.
      EXPECT_EQ(response.error().message.find(value.substr(7)), std::string::npos);
    }
  }
  // Every refusal happened before anything was sent, so the server recorded nothing.
  EXPECT_TRUE(server_.requests().empty());
  // Printable text outside ASCII is not a control character.
  auto fine = client.send({"GET", url("/status/200"), {{"X-Name", "caf\xC3\xA9 ~!"}}, {}, {}});
  ASSERT_TRUE(fine.has_value()) << fine.error().message;
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST(HttpClientFailures, NothingListeningOrNoUsableUrlIsASendFailure) {
  std::string closed;
  {
    // The server is started and destroyed in this inner scope, leaving a loopback address with
    // nothing listening on it.
    LoopbackServer gone;
    gone.start();
    closed = gone.base();
  }
  // Together with a URL that has no host and one with an unknown scheme, every case fails before
  // any status is received.
  for (const std::string& url : {closed + "/x", std::string("http://"), std::string("nope://host/x")}) {
    auto response = Client::with_defaults().send({"GET", url, {}, {}, {}});
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_EQ(response.error().kind, FailureKind::send) << url;
    EXPECT_EQ(response.error().status, 0) << url;
    EXPECT_FALSE(response.error().message.empty()) << url;
  }
}

}  // namespace
