#include "account/backend_outcomes.hpp"

#include <chrono>

#include <fmt/format.h>

#include "account/backend_client.hpp"
#include "platform/http/body_text.hpp"

namespace vq::account {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

constexpr std::chrono::seconds kHotkeyUploadTimeout{30};

}  // namespace

std::expected<std::string, TranscribeFailure> transcription_result(const TranscribeOutcome& outcome, Caller caller) {
  using Answer = std::expected<std::string, TranscribeFailure>;
  const bool hotkey = caller == Caller::hotkey;
  return std::visit(
      Overloaded{
          [](const BackendText& t) -> Answer { return t.text; },
          [&](const TokenRefused&) -> Answer { return std::unexpected(TranscribeFailure{kSessionExpired, hotkey, true}); },
          [](const ErrorStatus& e) -> Answer {
            return std::unexpected(
                TranscribeFailure{fmt::format("Backend error ({}): {}", http::status_text(e.status), http::excerpt(e.body)),
                                  false, true});
          },
          [&](const NotSent& e) -> Answer {
            std::string text = hotkey ? fmt::format("Backend transcribe request failed: {}", e.error)
                                      : fmt::format("Backend request failed: {}", e.error);
            return std::unexpected(TranscribeFailure{std::move(text), false, true});
          },
          [](const FormFailed& e) -> Answer {
            return std::unexpected(TranscribeFailure{fmt::format("Multipart error: {}", e.error), false, false});
          },
      },
      outcome);
}

ImproveResult improvement_result(ImproveOutcome outcome, Caller caller, std::string sent_text) {
  if (auto* improved = std::get_if<BackendText>(&outcome)) return ImproveResult{std::move(improved->text), false, std::nullopt};
  ImproveResult result{std::move(sent_text), false, std::nullopt};
  if (caller == Caller::window) return result;
  if (std::holds_alternative<TokenRefused>(outcome)) {
    result.auth_expired = true;
  } else if (auto* error = std::get_if<ErrorStatus>(&outcome)) {
    result.warning = fmt::format("Backend improve error ({}), using raw", http::status_text(error->status));
  } else if (auto* failed = std::get_if<NotSent>(&outcome)) {
    result.warning = fmt::format("Backend improve request failed: {}", failed->error);
  }
  return result;
}

http::Client transcribe_client(Caller caller) {
  if (caller == Caller::window) return backend_client();
  return backend_client_or_default(http::Client::build(http::ClientOptions{kHotkeyUploadTimeout}));
}

http::Client improve_client(Caller caller) {
  if (caller == Caller::window) return backend_client();
  return backend_client_or_default(http::Client::build(http::ClientOptions{kBackendTimeout}));
}

}  // namespace vq::account
