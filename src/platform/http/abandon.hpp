#pragma once
// The end of the program: requests under way are given up and no new one goes out.
#include <set>
#include <string_view>

namespace vq::http {

inline constexpr std::string_view kAbandoned = "request abandoned: the program is ending";

// One way and process-wide. A request under way ends with the failure kAbandoned: at once
// when it waits on its connection, within about a second while its host is still being looked
// up. Every later request fails the same way before it connects.
void abandon_requests();
bool requests_abandoned();

namespace detail {
// Sets the hooks that let abandon_requests() end the transfer of this libcurl easy handle;
// again after every curl_easy_reset. They also keep `sockets` (which must outlive every
// connection of the handle) to the sockets that the handle's connections have open.
void watch_transfer(void* curl_handle, std::set<int>* sockets);
}  // namespace detail

}  // namespace vq::http
