#pragma once
// What the dictation tests share: an application state over the fake audio host and the fake
// keyboard, a per-test settings folder with an in-memory secret store, an event sink and a
// trace sink that keep what they got, and loopback stand-ins for the speech provider and the
// vendor backend.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/trace.hpp"
#include "platform/audio_host/fake_audio_host.hpp"
#include "platform/json/json.hpp"
#include "platform/keystrokes/fake_keyboard.hpp"
#include "platform/secrets/memory_store.hpp"
#include "settings/app_state.hpp"

namespace vq::dictation_test {

// Every emitted event as "name payload".
class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back(std::string(event) + " " + payload_json);
  }
  std::vector<std::string> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> emitted_;
};

// Collects the trace lines (without prefix and line feed) while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    set_trace_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~TraceCapture() { set_trace_sink({}); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// An elapsed time as the trace lines write it: "2s", "1.5s", "850ms", "3.25µs", "999ns".
inline bool is_elapsed_text(const std::string& text) {
  static const std::regex pattern(R"(^[0-9]+(\.[0-9]*[1-9])?(s|ms|\xC2\xB5s|ns)$)");
  return std::regex_match(text, pattern);
}

// The lines with each elapsed time replaced by "<t>"; an elapsed time of the wrong form is
// left in place so that the comparison shows it.
inline std::vector<std::string> without_elapsed(const std::vector<std::string>& lines) {
  static const std::regex transcribed(R"(^Transcribed in ([^:]+): )");
  static const std::regex empty(R"(^Empty transcription \((.+)\)$)");
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, transcribed) && is_elapsed_text(m[1].str()))
      out.push_back("Transcribed in <t>: " + m.suffix().str());
    else if (std::regex_match(line, m, empty) && is_elapsed_text(m[1].str()))
      out.push_back("Empty transcription (<t>)");
    else
      out.push_back(line);
  }
  return out;
}

// One request as a loopback service saw it.
struct SeenRequest {
  std::string path;
  std::string body;
  std::string authorization;
  std::multimap<std::string, httplib::MultipartFormData> files;
};

// An HTTP service on 127.0.0.1 answering each path with a handler set by the test; an
// unknown path answers 404. Keeps every request it saw.
class LoopbackService {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackService() {
    // Loopback requests must never go through a proxy of the environment.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(SeenRequest{req.path, req.body, req.get_header_value("Authorization"), req.files});
        if (auto it = handlers_.find(req.path); it != handlers_.end()) handler = it->second;
      }
      if (handler)
        handler(req, res);
      else
        res.status = 404;
    });
    // Without it a header write and a body write meet the peer's delayed ACK.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackService() {
    server_.stop();
    thread_.join();
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  void on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
  }
  void answer(const std::string& path, int status, std::string body, std::string content_type = "application/json") {
    on(path, [status, body = std::move(body), content_type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type.c_str());
    });
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : seen_) n += r.path == path ? 1 : 0;
    return n;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<SeenRequest> seen_;
};

// A backend that answers "/api/transcribe" with a fixed JSON body and closes every other
// request's connection without answering, so that the improvement request gets no answer.
class HalfBackend {
 public:
  explicit HalfBackend(std::string transcribe_body) : body_(std::move(transcribe_body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on loopback");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HalfBackend() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  HalfBackend(const HalfBackend&) = delete;
  HalfBackend& operator=(const HalfBackend&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      handle(client);
      ::close(client);
    }
  }

  // One request per connection; the body is read whole so that closing sends no reset.
  void handle(int client) {
    std::string data;
    char chunk[65536];
    std::size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
      ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      data.append(chunk, static_cast<std::size_t>(n));
      header_end = data.find("\r\n\r\n");
    }
    std::string head = data.substr(0, header_end);
    std::string path = head.substr(head.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    {
      std::lock_guard lock(mutex_);
      paths_.push_back(path);
    }
    if (path != "/api/transcribe") return;
    std::size_t length = 0;
    static const std::regex content_length(R"((?:^|\r\n)[Cc]ontent-[Ll]ength:\s*([0-9]+))");
    std::smatch m;
    if (std::regex_search(head, m, content_length)) length = std::stoul(m[1].str());
    while (data.size() < header_end + 4 + length) {
      ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(body_.size()) + "\r\n\r\n" + body_;
    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// A base URL on which nothing listens: a port that was just bound and released.
inline std::string unreachable_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Answer bodies of the two services.
inline std::string speech_answer(const std::string& text) { return json::to_compact(json::Json{{"text", text}}); }
inline std::string chat_answer(const std::string& content) {
  json::Json message = {{"content", content}, {"role", "assistant"}};
  return json::to_compact(json::Json{{"choices", json::Json::array({json::Json{{"message", message}}})}});
}
inline std::string backend_text_answer(const std::string& text) {
  return json::to_compact(json::Json{{"data", json::Json{{"text", text}}}});
}
inline std::string backend_improved_answer(const std::string& text) {
  return json::to_compact(json::Json{{"data", json::Json{{"improved", text}}}});
}

inline constexpr const char* kSpeechPath = "/openai/v1/audio/transcriptions";
inline constexpr const char* kChatPath = "/openai/v1/chat/completions";
inline constexpr const char* kTranscribePath = "/api/transcribe";
inline constexpr const char* kImprovePath = "/api/improve";
inline constexpr const char* kToken = "tok-123";

// A fresh settings folder (HOME and XDG_DATA_HOME) and an in-memory secret store per test.
class ScratchHome : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME"})
      if (const char* v = std::getenv(name)) saved_[name] = v;
    std::string tmpl = (std::filesystem::temp_directory_path() / "vq-dictation-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    secrets_ = std::make_shared<secrets::MemoryStore>();
    secrets::set_store(secrets_);
  }
  void TearDown() override {
    secrets::set_store(nullptr);
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      if (auto it = saved_.find(name); it != saved_.end())
        ::setenv(name, it->second.c_str(), 1);
      else
        ::unsetenv(name);
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path config_folder() const { return root_ / "data" / "VelquorAI"; }

  std::filesystem::path root_;
  std::shared_ptr<secrets::MemoryStore> secrets_;
  std::map<std::string, std::string> saved_;
};

// The application state of one test: recorder over the fake host, the fake keyboard, no
// engine, signed out, default settings (language "en", auto-punctuation on).
struct TestState {
  std::shared_ptr<audio_host::FakeAudioHost> host;
  std::shared_ptr<keystrokes::FakeKeyboard::Journal> keyboard;
  std::unique_ptr<AppState> state;

  // The own-key engine, talking to `base`.
  void use_engine(const std::string& base) {
    auto engine = whisper::GroqEngine::create("gsk-test-key", base);
    if (!engine) throw std::runtime_error(engine.error());
    *state->engine.lock() = std::move(*engine);
  }
  void sign_in(const std::string& backend_url) {
    auto auth = state->auth.lock();
    auth->auth_token = kToken;
    auth->email = "user@example.com";
    auth->backend_url = backend_url;
  }
  // The next `count` typing calls fail with this text from the keyboard.
  void fail_typing(int count, const std::string& text) {
    std::lock_guard lock(keyboard->mutex);
    keyboard->fail_remaining = count;
    keyboard->fail_text = text;
  }
  std::vector<std::string> typed() const {
    std::lock_guard lock(keyboard->mutex);
    return keyboard->typed;
  }
  std::vector<std::string> typing_attempts() const {
    std::lock_guard lock(keyboard->mutex);
    return keyboard->attempts;
  }
};

// `input_rate`: the rate the fake microphone reports (16 kHz: samples pass unchanged).
inline TestState make_test_state(std::uint32_t input_rate = 16'000) {
  TestState t;
  t.host = std::make_shared<audio_host::FakeAudioHost>();
  t.host->input_config = audio_host::DeviceConfig{1, input_rate, "F32"};
  auto recorder = audio::AudioRecorder::create(t.host);
  if (!recorder) throw std::runtime_error(recorder.error());
  auto keyboard = std::make_unique<keystrokes::FakeKeyboard>();
  t.keyboard = keyboard->journal();
  RecordingState recording{std::move(*recorder), text_input::TextInput(std::move(keyboard)), false, true};
  t.state = std::make_unique<AppState>(std::move(recording), std::nullopt, hotkey::default_hotkey_config(),
                                       settings::Settings{}, account::AuthState{}, dictation::WordCounter{});
  return t;
}

}  // namespace vq::dictation_test
