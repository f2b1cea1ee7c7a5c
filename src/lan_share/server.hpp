#pragma once
// The running LAN share: start (source, address, ports, HTTP and HTTPS servers, mDNS), stop, and
// the one process-wide slot that holds the running share.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "runtime/asio.hpp"
#include "src/lan_share/address.hpp"

namespace nolvo::runtime {
class Runtime;
}

namespace nolvo::lan_share {

inline constexpr std::string_view kServerLogTarget = "nolvo_file_manager_lib::lan_share::server";

// What a successful start tells the interface.
struct LanShareServerInfo {
  std::string address;                      // "http://" + address [+ ":" + port]
  std::optional<std::string> mdns_address;  // null when the advertisement failed
  std::optional<std::string> ios_address;   // null when no HTTPS server was started
};
// {"address", "mdns_address", "ios_address"} in that order, nulls written.
OrderedJson to_json(const LanShareServerInfo& info);

// What start reads of the machine; tests replace parts of it.
struct LanShareEnv {
  std::function<Result<Ipv4Address>()> lan_address;  // empty: pick_lan_ipv4_address()
  PortProbe port_probe;                               // empty: platform::tcp_port_free
  uint16_t mdns_port = 5353;
};

// Starts a share of `path` (or of `hub_paths` when it holds two or more entries) in `mode`
// ("ftp" or "stream"), after stopping the running one. Starts are serialised: a start holds the
// slot from its stop to its store, so overlapping starts run one after the other and leave one
// share. Fails with the first check's text; nothing of a failed start keeps running.
runtime::Task<Result<LanShareServerInfo>> start_lan_share(std::string path, std::string mode,
                                                         std::optional<std::vector<std::string>> hub_paths,
                                                         LanShareEnv env = {});

// Stops the running share, if any: HTTP and HTTPS servers asked to stop (each closes what is
// still open after 2 s), the advertisement withdrawn, both servers awaited, a 50 ms pause. Always
// succeeds.
runtime::Task<void> stop_lan_share_server();

// stop_lan_share_server() as a detached task on the process-wide runtime; nothing waits for it.
void spawn_stop_lan_share_on_exit();

// True while a share is stored in the slot (for tests and diagnostics).
bool lan_share_running();

}  // namespace nolvo::lan_share
