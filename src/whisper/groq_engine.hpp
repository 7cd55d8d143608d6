#pragma once
// The own-key transcription engine over the speech provider's HTTPS API.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/guarded.hpp"
#include "lib/result.hpp"
#include "platform/http/http_client.hpp"

namespace vq::whisper {

inline constexpr std::string_view kGroqApiBase = "https://api.groq.com";
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};

class GroqEngine {
 public:
  // Trims the key; "API key is empty" when nothing is left. `api_base` and `client_options`
  // are for tests; the program always uses the defaults.
  static Result<GroqEngine> create(std::string_view api_key, std::string api_base = std::string(kGroqApiBase),
                                   http::ClientOptions client_options = {kRequestTimeout});

  const std::string& api_key() const { return api_key_; }
  const std::string& api_base() const { return api_base_; }
  const http::Client& client() const { return client_; }

 private:
  GroqEngine(std::string api_key, std::string api_base, http::Client client)
      : api_key_(std::move(api_key)), api_base_(std::move(api_base)), client_(std::move(client)) {}
  std::string api_key_;
  std::string api_base_;
  http::Client client_;
};

std::optional<std::string> load_api_key();
// Body of the window command `set_api_key`: build, store untrimmed, swap. `api_base` is for
// tests.
Status set_api_key(Guarded<std::optional<GroqEngine>>& engine_group, std::string_view key,
                   std::string api_base = std::string(kGroqApiBase));

Result<std::string> transcribe(const GroqEngine& engine, std::span<const float> samples, std::string_view language);
bool is_hallucination(std::string_view text);
Result<std::string> improve_text(const GroqEngine& engine, std::string_view text);

}  // namespace vq::whisper
