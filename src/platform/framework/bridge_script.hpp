#pragma once
// The page side of the bridge, injected at document start before the page's own scripts:
// window.__VELQUOR__ = { invoke(cmd, args) -> Promise, listen(event, handler) -> Promise<unlisten> }.
#include <string>
#include <string_view>

namespace vq::framework {

inline constexpr std::string_view kMessageHandlerName = "velquor";

// token: a secret of the window's own page, sent with every call; frames of other origins
// never see it, so their calls are refused.
std::string bridge_script(std::string_view token);
// The shell plugin's script: links with target "_blank" to web, mail or telephone
// addresses go to "plugin:shell|open" instead of a navigation.
std::string_view shell_link_script();

}  // namespace vq::framework
