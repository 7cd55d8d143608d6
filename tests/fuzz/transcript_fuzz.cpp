// Transcripts as the speech service or the backend hand them over (any bytes, valid UTF-8 or
// not) through the text steps of a dictation: the noise filter, the filler removal and the
// word count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dictation/word_counter.hpp"
#include "fuzz_support.hpp"
#include "platform/unicode/unicode.hpp"
#include "whisper/filler.hpp"
#include "whisper/groq_engine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace unicode = vq::unicode;

  (void)vq::whisper::is_hallucination(text);

  // The cleaned text is typed into other programs: always UTF-8, never framed by white space.
  const std::string cleaned = vq::whisper::remove_filler_words(text);
  VQ_FUZZ_CHECK(unicode::is_valid_utf8(cleaned));
  VQ_FUZZ_CHECK(unicode::trim(cleaned).size() == cleaned.size());
  (void)vq::whisper::is_hallucination(cleaned);

  // Trimming and collapsing white space never change the number of words.
  const std::size_t words = vq::dictation::count_words(text);
  VQ_FUZZ_CHECK(words <= text.size());
  VQ_FUZZ_CHECK(vq::dictation::count_words(unicode::trim(text)) == words);
  VQ_FUZZ_CHECK(vq::dictation::count_words(unicode::collapse_white_space(text)) == words);
  (void)vq::dictation::count_words(cleaned);
  return 0;
}
