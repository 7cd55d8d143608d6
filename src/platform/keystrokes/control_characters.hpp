#pragma once
// Which characters of a text become keys. A transcript comes from a network service, so it
// must not be able to press Ctrl-C, Escape or Backspace in the focused window (a terminal
// would act on them): of the control characters only the line feed (typed as Return) and the
// tab (typed as Tab) are kept.
#include <string>
#include <string_view>

namespace vq::keystrokes {

// The text without every C0 and C1 control character other than line feed and tab, DEL
// included; a carriage return goes too, so a CR LF line end gives one Return. U+0000 is the
// caller's to refuse before.
std::u32string typable_characters(std::u32string_view text);

}  // namespace vq::keystrokes
