#pragma once
// The share's multicast DNS advertisement: our own small responder (no daemon needed) that
// announces one service on the interface of the share's address, answers questions about its
// names and withdraws it again.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/ip_address.hpp"
#include "base/result.hpp"

namespace nolvo::runtime {
class Runtime;
}

namespace nolvo::lan_share {

inline constexpr uint16_t kMdnsPort = 5353;
inline constexpr Ipv4Address kMdnsGroup{0xE00000FB};  // 224.0.0.251
inline constexpr std::string_view kMdnsServiceType = "_http._tcp.local.";
inline constexpr std::string_view kMdnsInstanceName = "Nolvo File Manager";
inline constexpr uint32_t kMdnsHostTtl = 120;    // A records
inline constexpr uint32_t kMdnsOtherTtl = 4500;  // PTR, SRV, TXT

// One advertised service.
struct MdnsService {
  std::string instance_name;  // one label
  std::string service_type;   // "_http._tcp.local."
  std::string host_name;      // "label.local."
  Ipv4Address address;
  uint16_t port = 0;

  // instance_name + "." + service_type.
  std::string full_name() const;
};

// The responder ("daemon"): a UDP socket on the mDNS port joined to the mDNS group on the
// interface of one address, served by a task on a runtime. It answers only packets from that
// interface's subnet. Every request is handed to its task; none is awaited.
class MdnsDaemon {
 public:
  // Opens the socket at `port` on the interface of `interface_address` and starts reading.
  // Fails with the system error's text.
  static Result<std::unique_ptr<MdnsDaemon>> create(runtime::Runtime& runtime, Ipv4Address interface_address,
                                                    uint16_t port = kMdnsPort);
  // shutdown().
  ~MdnsDaemon();
  MdnsDaemon(const MdnsDaemon&) = delete;
  MdnsDaemon& operator=(const MdnsDaemon&) = delete;

  // Advertises `service` (replacing any other): two announcements one second apart, then
  // answers. Fails on a name no DNS message can carry.
  Result<void> register_service(MdnsService service);
  // Sends the service's records with TTL 0 and stops advertising it, when `full_name` is its name.
  void unregister(std::string_view full_name);
  // Stops announcing and answering and closes the socket. Idempotent.
  void shutdown();

  struct State;  // defined where the responder runs
  explicit MdnsDaemon(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Advertises the share: instance kMdnsInstanceName of kMdnsServiceType at mdns_host_name() + ".",
// `address`, `http_port`, TXT of one empty string. Fails with "Failed to create mDNS daemon: ",
// "Failed to create mDNS service info: " or "Failed to register mDNS service: " + cause.
Result<std::unique_ptr<MdnsDaemon>> register_lan_share_mdns(runtime::Runtime& runtime, uint16_t http_port,
                                                            Ipv4Address address, uint16_t mdns_port = kMdnsPort);

// Withdraws the share's service by its full name, then shuts the responder down; not awaited.
void unregister_lan_share_mdns(MdnsDaemon& daemon);

}  // namespace nolvo::lan_share
