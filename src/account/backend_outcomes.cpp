/*
 * Maps the outcome of a transcription or an improvement onto what the caller uses. A transcription
 * yields its text or a failure that carries its kind and a message. An improvement always yields a
 * text, plus the reason when the sent text was kept.
 */
#include "account/backend_outcomes.hpp"

#include <fmt/format.h>

#include "platform/http/body_text.hpp"

namespace vq::account {
namespace {

// Lets std::visit take one lambda per alternative; the deduction guide below builds it from a
// brace list of lambdas.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::expected<std::string, TranscribeFailure> transcription_result(const TranscribeOutcome& outcome) {
  using Answer = std::expected<std::string, TranscribeFailure>;
  using Why = TranscribeFailure::Why;
  // The visitor has one lambda for each of the five alternatives, so adding an alternative without
  // a lambda here stops the build.
  return std::visit(
      Overloaded{
          [](const BackendText& t) -> Answer { return t.text; },
          [](const TokenRefused&) -> Answer {
            return std::unexpected(TranscribeFailure{Why::token_refused, kSessionExpired});
          },
          [](const ErrorStatus& e) -> Answer {
            return std::unexpected(TranscribeFailure{
                Why::error_status,
                fmt::format("Backend error ({}): {}", http::status_text(e.status), http::excerpt(e.body))});
          },
          [](const NotSent& e) -> Answer {
            return std::unexpected(TranscribeFailure{Why::not_sent, e.error});
          },
          [](const FormFailed& e) -> Answer {
            return std::unexpected(TranscribeFailure{Why::form_failed, fmt::format("Multipart error: {}", e.error)});
          },
      },
      outcome);
}

ImproveResult improvement_result(ImproveOutcome outcome, std::string sent_text) {
  using Kept = ImproveResult::Kept;
  if (auto* improved = std::get_if<BackendText>(&outcome)) return ImproveResult{std::move(improved->text), {}, {}};
  // Starts from the token-refused case, so only the two alternatives with details need branches
  // and TokenRefused falls through unchanged.
  ImproveResult result{std::move(sent_text), Kept::token_refused, {}};
  if (auto* error = std::get_if<ErrorStatus>(&outcome)) {
    result.kept = Kept::error_status;
    // Only the status goes into the detail; the error body is dropped.
    result.detail = http::status_text(error->status);
  } else if (auto* failed = std::get_if<NotSent>(&outcome)) {
    result.kept = Kept::not_sent;
    result.detail = std::move(failed->error);
  }
  return result;
}

}  // namespace vq::account
