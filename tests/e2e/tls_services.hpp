#pragma once
// The speech service and the vendor backend as HTTPS servers on port 443 of their own
// loopback address inside the private network, answering in the shapes of the real services
// and keeping every request so that a test can check what the program sent.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/private_network.hpp"

namespace vq::test {

struct FormPart {
  std::string content;
  std::string filename;
  std::string content_type;
};

struct Received {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::string authorization;
  std::string content_type;
  std::string body;  // empty for a multipart request
  std::map<std::string, FormPart> parts;
};

class TlsService {
 public:
  explicit TlsService(const TlsHost& host);
  virtual ~TlsService();
  TlsService(const TlsService&) = delete;
  TlsService& operator=(const TlsService&) = delete;

  // Listening on the host's address; error() says why not.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The requests to `path` so far, oldest first.
  std::vector<Received> received(const std::string& path) const;
  std::vector<Received> all_received() const;

 protected:
  void record(const httplib::Request& request);
  // Binds and starts answering; called by the subclass once its routes are in place.
  void start();

  httplib::SSLServer server_;

 private:
  TlsHost host_;
  std::string error_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
};

// The OpenAI-compatible speech and chat endpoints of the speech service.
class TlsSpeechService : public TlsService {
 public:
  TlsSpeechService(const TlsHost& host, std::string transcript, std::string improved);
  std::atomic<int> transcription_status{200};
  std::atomic<int> chat_status{200};
  // A slow service: the transcription is answered this long after the request arrived.
  std::atomic<int> transcription_delay_ms{0};
  // Transcriptions answered (or about to be, their delay over).
  std::atomic<int> transcriptions_answered{0};

 private:
  std::string transcript_;
  std::string improved_;
};

// The vendor backend: e-mail sign-in, profile, transcription and improvement.
class TlsBackend : public TlsService {
 public:
  TlsBackend(const TlsHost& host, std::string email, std::string code, std::string token, std::string transcript,
             std::string improved);
  // 401 here refuses the token on the dictation requests; the profile keeps answering.
  std::atomic<int> transcribe_status{200};
  // A slow backend: the profile is answered this long after the request arrived.
  std::atomic<int> profile_delay_ms{0};

 private:
  std::string email_, code_, token_, transcript_, improved_;
};

}  // namespace vq::test
