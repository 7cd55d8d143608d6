#include "e2e/tls_services.hpp"

#include <nlohmann/json.hpp>

namespace vq::test {
namespace {

using json = nlohmann::json;

// Handlers write `return answer(...)` on their error paths so nothing after that call runs for the
// request.
void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// What the speech service answers for a refused or failed request.
json speech_error(int status) {
  // Only 401 gets the invalid-key body. Any other status, such as 500 or 503, gets the unavailable
  // body, while the response keeps the status the caller passed.
  if (status == 401)
    return {
        {"error", {{"message", "Invalid API Key"}, {"type", "invalid_request_error"}, {"code", "invalid_api_key"}}}};
  return {{"error", {{"message", "Service Unavailable"}, {"type", "internal_server_error"}}}};
}

}  // namespace

// The certificate and key are loaded here, but a failure to load them is only reported later, by
// start() through is_valid().
TlsService::TlsService(const TlsHost& host) : server_(host.certificate.c_str(), host.key.c_str()), host_(host) {}

TlsService::~TlsService() {
  // stop() makes listen_after_bind return so the join can finish. If start() failed, no thread was
  // created and the join is skipped.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void TlsService::start() {
  if (!server_.is_valid()) {
    error_ = "the certificate or key for " + host_.name + " could not be loaded";
    return;
  }
  // The port is fixed, so every service needs its own address.
  if (!server_.bind_to_port(host_.address, 443)) {
    error_ = "cannot listen on " + host_.address + ":443";
    return;
  }
  // The thread captures this, so the destructor must stop and join it before any member is
  // destroyed.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

// The Received is built without the lock and only the push holds it, so several server threads can
// record at once.
void TlsService::record(const httplib::Request& request) {
  Received r;
  r.method = request.method;
  r.path = request.path;
  // Repeated query names collapse into one map entry.
  for (const auto& [name, value] : request.params) r.query[name] = value;
  r.authorization = request.get_header_value("Authorization");
  r.content_type = request.get_header_value("Content-Type");
  if (request.is_multipart_form_data()) {
    // A multipart request stores only its parts and leaves body empty. Parts with the same name
    // overwrite each other.
    for (const auto& [name, part] : request.files) r.parts[name] = {part.content, part.filename, part.content_type};
  } else {
    r.body = request.body;
  }
  std::lock_guard lock(mutex_);
  received_.push_back(std::move(r));
}

// Returns copies, so the caller can inspect them while the server keeps recording.
std::vector<Received> TlsService::received(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<Received> out;
  for (const auto& r : received_)
    if (r.path == path) out.push_back(r);
  return out;
}

std::vector<Received> TlsService::all_received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

TlsSpeechService::TlsSpeechService(const TlsHost& host, std::string transcript, std::string improved)
    : TlsService(host), transcript_(std::move(transcript)), improved_(std::move(improved)) {
  server_.Post("/openai/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    // The delay is loaded for each request, so a test can change it between requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(transcription_delay_ms.load()));
    // The counter is raised after the delay but before the status check, so refused answers are
    // counted too.
    ++transcriptions_answered;
    // The status is read once, so the response code and its body always agree.
    if (int status = transcription_status; status != 200) return answer(res, status, speech_error(status));
    // The service puts a blank before the text the model produced.
    answer(res, 200, {{"text", " " + transcript_}, {"x_groq", {{"id", "req_01e2etranscription"}}}});
  });
  server_.Post("/openai/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (int status = chat_status; status != 200) return answer(res, status, speech_error(status));
    answer(res, 200,
           {{"id", "chatcmpl-e2e"},
            {"object", "chat.completion"},
            {"created", 1765000000},
            {"model", "llama-3.3-70b-versatile"},
            {"choices",
             {{{"index", 0},
               {"message", {{"role", "assistant"}, {"content", improved_}}},
               {"logprobs", nullptr},
               {"finish_reason", "stop"}}}},
            {"usage", {{"prompt_tokens", 80}, {"completion_tokens", 9}, {"total_tokens", 89}}},
            {"system_fingerprint", "fp_e2e"},
            {"x_groq", {{"id", "req_01e2echat"}}}});
  });
  start();
}

TlsBackend::TlsBackend(const TlsHost& host, std::string email, std::string code, std::string token,
                       std::string transcript, std::string improved)
    : TlsService(host),
      email_(std::move(email)),
      code_(std::move(code)),
      token_(std::move(token)),
      transcript_(std::move(transcript)),
      improved_(std::move(improved)) {
  auto signed_in = [this](const httplib::Request& req) {
    // Exact string match: with token_ "t1", only the header "Bearer t1" counts as signed in.
    return req.get_header_value("Authorization") == "Bearer " + token_;
  };
  server_.Post("/api/auth/login", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    // Parsing with exceptions off yields a non-object for malformed JSON, so a bad body gets the
    // same 400 as a wrong email.
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || body.value("email", "") != email_) return answer(res, 400, {{"error", "Unknown email"}});
    answer(res, 200, {{"success", true}, {"message", "Magic link sent"}});
  });
  server_.Get("/api/auth/verify", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    // The emailed code arrives in the query parameter named token and is exchanged for the bearer
    // token_.
    if (req.get_param_value("token") != code_) return answer(res, 400, {{"error", "Invalid or expired code"}});
    answer(res, 200, {{"success", true}, {"data", {{"token", token_}, {"user", {{"email", email_}}}}}});
  });
  server_.Get("/api/auth/me", [this, signed_in](const httplib::Request& req, httplib::Response& res) {
    record(req);
    // The delay comes before the sign-in check, so unauthorized answers are slowed as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(profile_delay_ms.load()));
    if (!signed_in(req)) return answer(res, 401, {{"error", "Unauthorized"}});
    answer(res, 200, {{"success", true}, {"data", {{"user", {{"email", email_}, {"plan", "free"}}}}}});
  });
  server_.Post("/api/transcribe", [this, signed_in](const httplib::Request& req, httplib::Response& res) {
    record(req);
    // A transcribe_status of 401 answers exactly like a bad token. Any other non-200 value is
    // returned with a failure body.
    if (!signed_in(req) || transcribe_status == 401) return answer(res, 401, {{"error", "Unauthorized"}});
    if (int status = transcribe_status; status != 200) return answer(res, status, {{"error", "Transcription failed"}});
    answer(res, 200, {{"success", true}, {"data", {{"text", transcript_}}}});
  });
  server_.Post("/api/improve", [this, signed_in](const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (!signed_in(req)) return answer(res, 401, {{"error", "Unauthorized"}});
    answer(res, 200, {{"success", true}, {"data", {{"improved", improved_}}}});
  });
  // Called last, after every route is registered.
  start();
}

}  // namespace vq::test
