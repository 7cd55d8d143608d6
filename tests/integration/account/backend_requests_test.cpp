/*
 * Drives backend_transcribe and backend_improve against a loopback FakeBackend, or against a
 * RawCapture where the exact bytes matter, and checks which outcome each answer becomes:
 * BackendText, TokenRefused, ErrorStatus or NotSent. Each test queues an answer under a "METHOD
 * path" key before calling. It then inspects the returned variant and, where it matters, the
 * requests the backend recorded. The fixture's two helpers fix the bearer token, the audio bytes
 * and the language, so header and body checks can compare against literal text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "account/backend_client.hpp"
#include "account/backend_outcomes.hpp"
#include "account/backend_requests.hpp"
#include "platform/json/json.hpp"
#include "support/fake_backend.hpp"
#include "support/huge_body.hpp"

namespace vq::account {
namespace {

using test::FakeBackend;

// Holds a zero and a 0xFF byte; the upload test compares the multipart body byte for byte, so a
// body cut at the zero or converted as text would fail it.
const std::vector<std::uint8_t> kWav = {'R', 'I', 'F', 'F', 0x00, 0xFF, 0x10, 'W'};

class BackendRequestsTest : public ::testing::Test {
 protected:
  TranscribeOutcome transcribe(const std::string& base) {
    return backend_transcribe(backend_client(), base, "secret-token", kWav, "de");
  }
  // The default text is also what the improvement cases expect back when an answer holds no usable
  // text.
  ImproveOutcome improve(const std::string& base, std::string_view text = "raw text") {
    return backend_improve(backend_client(), base, "secret-token", text);
  }
  FakeBackend backend;
};

// RawCapture rather than FakeBackend, because the fake backend's server parses multipart bodies
// away and the boundary must be checked as sent.
TEST_F(BackendRequestsTest, UploadSendsTheWavAndLanguageWithTheBearerToken) {
  test::RawCapture raw(R"({"text":"hi"})");
  ASSERT_EQ(std::get<BackendText>(transcribe(raw.url())).text, "hi");

  const std::string head = raw.head();
  EXPECT_TRUE(head.starts_with("POST /api/transcribe HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nAuthorization: Bearer secret-token\r\n"), std::string::npos) << head;
  const std::string marker = "\r\nContent-Type: ";
  auto at = head.find(marker);
  ASSERT_NE(at, std::string::npos) << head;
  // The search for the line end starts at at + 2 to skip the marker's own leading CRLF; the length
  // is that line end minus at minus the marker's length, leaving only the header value.
  const std::string type = head.substr(at + marker.size(), head.find("\r\n", at + 2) - at - marker.size());
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // Body lines use the header's boundary with "--" in front; the closing line adds "--" after it
  // as well.
  const std::string boundary = "--" + type.substr(prefix.size());
  const std::string wav(kWav.begin(), kWav.end());
  // Exactly two parts, "file" first; nothing but name, file name and content type in them.
  const std::string expected = boundary + "\r\n" +
                               "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                               "Content-Type: audio/wav\r\n\r\n" +
                               wav + "\r\n" + boundary + "\r\n" +
                               "Content-Disposition: form-data; name=\"language\"\r\n\r\n"
                               "de\r\n" +
                               boundary + "--\r\n";
  EXPECT_EQ(raw.body(), expected);
}

// data.text wins over top-level text and is trimmed, including a no-break space and a newline. A
// non-string falls back to the other field. Anything unreadable still succeeds, with empty text,
// and every status from 200 to 299 counts as success.
TEST_F(BackendRequestsTest, TranscriptionAnswersGiveTheirText) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {"nested, trimmed", 200, R"({"data":{"text":" hello "}})", "hello"},
      {"nested wins", 200, R"({"data":{"text":"inner"},"text":"outer"})", "inner"},
      {"top-level", 200, R"({"text":"\u00a0top\n"})", "top"},
      {"nested number, no top", 200, R"({"data":{"text":5}})", ""},
      {"nested number, top string", 200, R"({"data":{"text":5},"text":"outer"})", "outer"},
      {"data not an object", 200, R"({"data":"x","text":"outer"})", "outer"},
      {"top-level not a string", 200, R"({"text":null})", ""},
      {"not JSON", 200, "hello there", ""},
      {"JSON array", 200, R"(["text"])", ""},
      {"empty body", 200, "", ""},
      {"201 counts as success", 201, R"({"text":"made"})", "made"},
      {"299 counts as success", 299, R"({"text":"edge"})", "edge"},
  };
  for (const auto& c : cases) {
    backend.answer("POST /api/transcribe", c.status, c.body);
    auto outcome = transcribe(backend.url());
    ASSERT_TRUE(std::holds_alternative<BackendText>(outcome)) << c.name;
    EXPECT_EQ(std::get<BackendText>(outcome).text, c.text) << c.name;
  }
}

// Only 401 and 403 become TokenRefused, for both requests. Every other non-2xx status, including
// 300 and 429, becomes ErrorStatus, with the status and body kept verbatim; the 429 body is JSON
// but is not read as text.
TEST_F(BackendRequestsTest, RefusalsAndErrorStatusesOfBothRequests) {
  struct Case {
    int status;
    const char* body;
    bool refused;
  } cases[] = {
      {401, "nope", true},
      {403, "", true},
      {500, "oops", false},
      {400, "", false},
      {404, "missing", false},
      {300, "moved", false},
      {429, R"({"text":"not read"})", false},
  };
  for (const auto& c : cases) {
    backend.answer("POST /api/transcribe", c.status, c.body, "text/plain");
    backend.answer("POST /api/improve", c.status, c.body, "text/plain");
    auto up = transcribe(backend.url());
    auto im = improve(backend.url());
    if (c.refused) {
      EXPECT_TRUE(std::holds_alternative<TokenRefused>(up)) << c.status;
      EXPECT_TRUE(std::holds_alternative<TokenRefused>(im)) << c.status;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ErrorStatus>(up)) << c.status;
    EXPECT_EQ(std::get<ErrorStatus>(up).status, c.status);
    EXPECT_EQ(std::get<ErrorStatus>(up).body, c.body);
    ASSERT_TRUE(std::holds_alternative<ErrorStatus>(im)) << c.status;
    EXPECT_EQ(std::get<ErrorStatus>(im).status, c.status);
    EXPECT_EQ(std::get<ErrorStatus>(im).body, c.body);
  }
}

TEST_F(BackendRequestsTest, ImproveSendsTheTextAsJson) {
  backend.answer("POST /api/improve", 200, R"({"data":{"improved":"Fine."}})");
  // The quotes in the sent text must reach the body escaped, giving valid JSON.
  ASSERT_EQ(std::get<BackendText>(improve(backend.url(), "he said \"fine\"")).text, "Fine.");
  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"text":"he said \"fine\""})");
}

// Improvement reads data.improved, then top-level text, but never data.text; when neither is a
// string, the text that was sent comes back unchanged.
TEST_F(BackendRequestsTest, ImprovementAnswersGiveTheTextOrKeepTheSentOne) {
  struct Case {
    const char* name;
    const char* body;
    const char* text;
  } cases[] = {
      {"nested improved, trimmed", R"({"data":{"improved":"  Better.  "}})", "Better."},
      {"nested wins over top", R"({"data":{"improved":"in"},"text":"out"})", "in"},
      {"top-level text", R"({"text":"Top."})", "Top."},
      {"nested text is not read", R"({"data":{"text":"no"}})", "raw text"},
      {"improved not a string", R"({"data":{"improved":1},"text":"Top."})", "Top."},
      {"neither", R"({"result":"x"})", "raw text"},
      {"not JSON", "<html>", "raw text"},
      {"empty body", "", "raw text"},
  };
  for (const auto& c : cases) {
    backend.answer("POST /api/improve", 200, c.body);
    auto outcome = improve(backend.url());
    ASSERT_TRUE(std::holds_alternative<BackendText>(outcome)) << c.name;
    EXPECT_EQ(std::get<BackendText>(outcome).text, c.text) << c.name;
  }
}

TEST_F(BackendRequestsTest, TrailingSlashesOfTheBaseDoNotChangeThePath) {
  backend.answer("POST /api/transcribe", 200, R"({"text":"a"})");
  backend.answer("POST /api/improve", 200, R"({"text":"b"})");
  // Each suffix sends transcribe then improve, so even indices in the recorded list must be
  // transcribe paths; no suffix may add a slash to the path.
  for (const char* suffix : {"", "/", "//"}) {
    transcribe(backend.url() + suffix);
    improve(backend.url() + suffix);
  }
  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 6u);
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].target, i % 2 == 0 ? "/api/transcribe" : "/api/improve") << i;
}

// An error page reaches the window as a short excerpt, whatever its size, on both roads.
TEST_F(BackendRequestsTest, ErrorBodiesReachTheErrorTextsAsShortExcerpts) {
  // Both a 5 KiB and a 100 MiB error page must shrink to the same 300-character excerpt plus an
  // ellipsis. The ErrorStatus body itself may keep at most 4 MiB.
  const std::string expected = "Backend error (500 Internal Server Error): " + std::string(300, 'x') + "\u2026";
  for (std::size_t size : {std::size_t{5 * 1024}, std::size_t{100} << 20}) {
    backend.on("POST /api/transcribe",
               [size](const httplib::Request&, httplib::Response& res) { test::huge_answer(res, 500, size); });
    auto up = transcribe(backend.url());
    ASSERT_TRUE(std::holds_alternative<ErrorStatus>(up)) << size;
    EXPECT_LE(std::get<ErrorStatus>(up).body.size(), std::size_t{4} << 20) << size;
    // transcription_result turns the ErrorStatus into the window's error text, with the status and
    // its reason phrase.
    auto result = transcription_result(up);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().error == expected) << size << ": " << result.error().error.size() << " bytes";
  }
}

TEST_F(BackendRequestsTest, NoAnswerIsNotSentWithTheClientsText) {
  // A live server named without a scheme is not contacted; neither is a local file.
  const std::string live_without_scheme = backend.url().substr(std::string("http://").size());
  backend.answer("POST /api/transcribe", 200, R"({"text":"reached"})");
  backend.answer("POST /api/improve", 200, R"({"text":"reached"})");
  const std::string bases[] = {test::unreachable_url(), live_without_scheme, "backend.example", "://broken",
                               "file:///etc",           "ftp://127.0.0.1"};
  // Each base must give NotSent with a non-empty reason, and the upload's reason must not contain
  // the token; after the loop, the backend must have recorded no request at all.
  for (const auto& base : bases) {
    auto up = transcribe(base);
    ASSERT_TRUE(std::holds_alternative<NotSent>(up)) << base;
    EXPECT_FALSE(std::get<NotSent>(up).error.empty()) << base;
    EXPECT_EQ(std::get<NotSent>(up).error.find("secret-token"), std::string::npos);
    auto im = improve(base);
    ASSERT_TRUE(std::holds_alternative<NotSent>(im)) << base;
    EXPECT_FALSE(std::get<NotSent>(im).error.empty()) << base;
  }
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(BackendRequestsTest, AnAnswerSlowerThanTheClientIsNotSent) {
  // Shared: the handler may still run after this body has returned.
  auto release = std::make_shared<std::atomic<bool>>(false);
  backend.on("POST /api/improve", [release](const httplib::Request&, httplib::Response& res) {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.set_content(R"({"text":"late"})", "application/json");
  });
  // A client of its own with a 200 ms limit, so the held handler outlasts it.
  auto client = http::Client::build(http::ClientOptions{std::chrono::milliseconds(200)});
  ASSERT_TRUE(client.has_value());
  auto outcome = backend_improve(*client, backend.url(), "secret-token", "raw text");
  *release = true;
  EXPECT_TRUE(std::holds_alternative<NotSent>(outcome));
}

}  // namespace
}  // namespace vq::account
