/*
 * Wraps a libsoxr converter for mono 32-bit float samples. create checks the rates and shape and
 * sizes a scratch buffer from the rate ratio. process_into feeds one fixed-size chunk and copies
 * the output out through that scratch, and finish_into drains what the filter still holds.
 * resample_recording drives these over a whole recording, pads the last partial chunk and trims
 * the result to the expected length.
 */
#include "audio/resampler.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace vq::audio {

struct Resampler::State {
  soxr_t soxr = nullptr;
  double ratio = 1.0;
  std::vector<float> scratch;
  // State owns the soxr handle, so the converter is freed when its Resampler is destroyed or
  // overwritten by a move.
  ~State() {
    if (soxr) soxr_delete(soxr);
  }
};

Resampler::Resampler(std::unique_ptr<State> state, std::size_t chunk_frames)
    : state_(std::move(state)), chunk_frames_(chunk_frames) {}
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;
Resampler::~Resampler() = default;

Result<Resampler> Resampler::create(std::uint32_t input_rate, std::uint32_t output_rate, std::size_t chunk_frames,
                                    std::size_t sub_chunks, std::size_t channels) {
  if (input_rate == 0 || output_rate == 0) return fail("sample rates must be above zero");
  if (chunk_frames == 0) return fail("the chunk size must be above zero");
  // soxr_create below is always given one channel, so any other shape is refused rather than
  // misread.
  if (sub_chunks != 1 || channels != 1) return fail("only one sub-chunk of one channel is supported");
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_t soxr = soxr_create(input_rate, output_rate, 1, &error, &io, &quality, nullptr);
  // soxr_create reports failure through `error`; any handle it still returned is deleted before
  // failing.
  if (error) {
    if (soxr) soxr_delete(soxr);
    return fail(error);
  }
  auto state = std::make_unique<State>();
  state->soxr = soxr;
  state->ratio = static_cast<double>(output_rate) / input_rate;
  // Room for one chunk's worth of output plus what the filter may release on top of it.
  state->scratch.resize(static_cast<std::size_t>(std::ceil(chunk_frames * state->ratio)) + 64);
  return Resampler(std::move(state), chunk_frames);
}

Result<std::size_t> Resampler::process_into(std::span<const float> chunk, std::vector<float>& out) {
  // Every chunk must match the configured size; resample_recording pads its tail to meet this.
  if (chunk.size() != chunk_frames_)
    return fail(fmt::format("expected a chunk of {} frames, got {}", chunk_frames_, chunk.size()));
  std::size_t appended = 0;
  const float* in = chunk.data();
  std::size_t left = chunk.size();
  // soxr takes as much input as the output room allows: go on until the chunk is consumed and
  // the output no longer fills the whole room. A zero-length input (never a null one, which
  // would end the stream) only collects pending output.
  while (true) {
    std::size_t in_done = 0, out_done = 0;
    soxr_error_t error = soxr_process(state_->soxr, in, left, &in_done, state_->scratch.data(), state_->scratch.size(),
                                      &out_done);
    if (error) return fail(error);
    out.insert(out.end(), state_->scratch.begin(), state_->scratch.begin() + static_cast<std::ptrdiff_t>(out_done));
    appended += out_done;
    in += in_done;
    left -= in_done;
    // A completely filled scratch may mean more output is waiting, so the loop goes on even after
    // all input is taken.
    if (left == 0 && out_done < state_->scratch.size()) break;
    // Stops the loop from spinning when soxr neither takes input nor gives output.
    if (in_done == 0 && out_done == 0) return fail("the converter made no progress");
  }
  return appended;
}

Result<std::size_t> Resampler::finish_into(std::vector<float>& out) {
  std::size_t appended = 0;
  while (true) {
    std::size_t out_done = 0;
    // A null input of length zero tells soxr the input has ended so it releases its look-ahead;
    // calls repeat until one yields nothing.
    soxr_error_t error = soxr_process(state_->soxr, nullptr, 0, nullptr, state_->scratch.data(), state_->scratch.size(),
                                      &out_done);
    if (error) return fail(error);
    if (out_done == 0) break;
    out.insert(out.end(), state_->scratch.begin(), state_->scratch.begin() + static_cast<std::ptrdiff_t>(out_done));
    appended += out_done;
  }
  return appended;
}

Result<std::vector<float>> resample_recording(std::span<const float> samples, std::uint32_t input_rate,
                                              std::uint32_t output_rate) {
  auto resampler = Resampler::create(input_rate, output_rate, kResampleChunk, 1, 1);
  if (!resampler) return fail(fmt::format("Failed to create resampler: {}", resampler.error()));

  const std::size_t n = samples.size();
  const double ratio = static_cast<double>(output_rate) / static_cast<double>(input_rate);
  // Example: 48,100 samples from 48,000 to 16,000 Hz keep floor(16,033.3) = 16,033 samples.
  const auto wanted = static_cast<std::size_t>(std::floor(static_cast<double>(n) * ratio));
  std::vector<float> result;
  // Room for the padding's and the drained look-ahead's output too, so the result never moves.
  result.reserve(static_cast<std::size_t>(std::ceil((n + 2 * kResampleChunk) * ratio)) + 1024);
  std::size_t i = 0;
  // Only full chunks here; `i` stops at the first index leaving fewer than kResampleChunk samples.
  for (; i + kResampleChunk <= n; i += kResampleChunk) {
    auto done = resampler->process_into(samples.subspan(i, kResampleChunk), result);
    if (!done) return fail(fmt::format("Resample error: {}", done.error()));
  }
  if (i < n) {
    std::vector<float> tail(samples.begin() + static_cast<std::ptrdiff_t>(i), samples.end());
    // `tail` is non-empty because i < n, so back() is valid; the padding repeats the last sample
    // instead of adding zeros.
    tail.resize(kResampleChunk, tail.back());
    auto done = resampler->process_into(tail, result);
    if (!done) return fail(fmt::format("Resample error: {}", done.error()));
  }
  auto drained = resampler->finish_into(result);
  if (!drained) return fail(fmt::format("Resample error: {}", drained.error()));
  // Removes what the padding produced; a result already at or below the wanted length is kept as
  // it is.
  if (result.size() > wanted) result.resize(wanted);
  return result;
}

}  // namespace vq::audio
