#pragma once
// The last steps that both dictation roads share: the monthly word statistic and the typing
// of the final text with its single retry.
#include <chrono>
#include <string>

#include "dictation/groups.hpp"
#include "lib/events.hpp"

namespace vq::dictation {

// Adds the text's words to the statistic and emits "word-count-updated", all under the
// `word_counter` lock; nothing when the text has no words.
void record_words(const DictationGroups& state, const EventSinkPtr& app, const std::string& text);

// Waits until 50 ms have passed since `pause_from`, types under the `recording` lock, and
// once more after 100 ms without the lock when the failed typing had sent no key; the failure
// that ends it emits "dictation-error", and so does a typing during which keys were pressed (it
// may be incomplete; it is not typed again).
// Nothing for an empty text, and nothing more once the program is quitting.
void type_with_retry(const DictationGroups& state, const EventSinkPtr& app, const std::string& text,
                     std::chrono::steady_clock::time_point pause_from);

}  // namespace vq::dictation
