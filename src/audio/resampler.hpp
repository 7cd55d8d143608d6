#pragma once
// The sample-rate converter of the stop step (libsoxr): fed one fixed-size chunk of mono
// samples at a time, it answers the converted samples that chunk completes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/result.hpp"

namespace vq::audio {

inline constexpr std::size_t kResampleChunk = 1024;

class Resampler {
 public:
  // Input rate, output rate, input chunk in frames, sub-chunks and channels; only one
  // sub-chunk and one channel are supported.
  static Result<Resampler> create(std::uint32_t input_rate, std::uint32_t output_rate, std::size_t chunk_frames,
                                  std::size_t sub_chunks, std::size_t channels);
  Resampler(Resampler&&) noexcept;
  Resampler& operator=(Resampler&&) noexcept;
  ~Resampler();

  // Converts exactly chunk_frames samples and appends what comes out to `out`; answers the
  // number appended. The converter keeps its filter's look-ahead back until later chunks.
  Result<std::size_t> process_into(std::span<const float> chunk, std::vector<float>& out);

  // Ends the input and appends everything the converter still holds; answers the number
  // appended. The converter takes no more chunks afterwards.
  Result<std::size_t> finish_into(std::vector<float>& out);

  std::size_t chunk_frames() const { return chunk_frames_; }

 private:
  struct State;
  Resampler(std::unique_ptr<State> state, std::size_t chunk_frames);
  std::unique_ptr<State> state_;
  std::size_t chunk_frames_;
};

// Converts a whole recording in chunks of kResampleChunk frames: full chunks as they are, the
// rest (when n is not a multiple of the chunk) padded to a chunk with copies of its last
// sample; then what the converter held back for its look-ahead is drained, so the end of the
// recording is not lost. The result holds floor(n * output_rate / input_rate) samples: what
// came of the padding is cut off. Errors carry the texts "Failed to create resampler: {}" and
// "Resample error: {}".
Result<std::vector<float>> resample_recording(std::span<const float> samples, std::uint32_t input_rate,
                                              std::uint32_t output_rate);

}  // namespace vq::audio
