/*
 * Makes one HTTP service discoverable on the local network by answering multicast DNS questions
 * about it. Creating a daemon opens the socket and starts a receive loop; registering stores the
 * service and announces it twice; unregistering sends a goodbye, and shutdown closes the socket,
 * which ends the loop. The public calls post their work to one strand that owns the shared state,
 * so they return before anything is sent. Posted jobs and coroutines hold that state by shared
 * pointer, so they can finish after the daemon object is gone.
 */
#include "src/lan_share/internal/mdns.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/net.hpp"
#include "runtime/runtime.hpp"
#include "src/lan_share/address.hpp"
#include "src/lan_share/dns_message.hpp"

namespace nolvo::lan_share {
namespace {

namespace asio = runtime::asio;
using asio::ip::udp;

constexpr auto kAnnouncementGap = std::chrono::seconds(1);

dns::Record record(const dns::Name& name, uint16_t type, uint16_t klass, uint32_t ttl, std::vector<uint8_t> rdata) {
  return dns::Record{name, type, klass, ttl, std::move(rdata), 0};
}

struct ServiceRecords {
  // The names are kept beside the records because questions are matched against them.
  dns::Name type, instance, host;
  dns::Record ptr, srv, txt, a;
};

// The four records of `s`. `cache_flush` marks the records only this host owns (SRV, TXT, A);
// legacy unicast replies must not carry the bit. `goodbye` sets every TTL to 0.
ServiceRecords service_records(const MdnsService& s, bool cache_flush, bool goodbye) {
  ServiceRecords r;
  r.type = dns::name_from_text(s.service_type);
  r.instance = dns::name_from_text(s.full_name());
  r.host = dns::name_from_text(s.host_name);
  const uint16_t unique = cache_flush ? dns::kClassIn | dns::kClassTopBit : dns::kClassIn;
  const uint32_t other_ttl = goodbye ? 0 : kMdnsOtherTtl, host_ttl = goodbye ? 0 : kMdnsHostTtl;
  // A TXT record must hold at least one string, so having no properties is written as one empty
  // string.
  const std::array<std::string, 1> no_properties{""};
  // The PTR never gets the flush bit: other hosts may offer the same service type, and the bit
  // would tell listeners to drop their records.
  r.ptr = record(r.type, dns::kTypePtr, dns::kClassIn, other_ttl, dns::name_rdata(r.instance));
  r.srv = record(r.instance, dns::kTypeSrv, unique, other_ttl, dns::srv_rdata(0, 0, s.port, r.host));
  r.txt = record(r.instance, dns::kTypeTxt, unique, other_ttl, dns::txt_rdata(no_properties));
  r.a = record(r.host, dns::kTypeA, unique, host_ttl, dns::a_rdata(s.address.value));
  return r;
}

// Puts all four records in the answers, so a listener can use the service, or with zero TTLs
// forget it, without asking further.
dns::Message unsolicited(const MdnsService& s, bool goodbye) {
  ServiceRecords r = service_records(s, true, goodbye);
  dns::Message m;
  m.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
  m.answers = {std::move(r.ptr), std::move(r.srv), std::move(r.txt), std::move(r.a)};
  return m;
}

// In a question the top class bit asks for a direct reply and isn't part of the class, so it is
// cleared before comparing: 0x8001 counts as 0x0001. The "any" type and class match too.
bool asks(const dns::Question& q, const dns::Name& name, uint16_t type) {
  const uint16_t klass = q.klass & ~dns::kClassTopBit;
  return (q.type == type || q.type == dns::kTypeAny) && (klass == dns::kClassIn || klass == dns::kClassAny) &&
         dns::same_name(q.name, name);
}

// Compares type and name but not data, which is enough because one service has a single record for
// each such pair.
void add_once(std::vector<dns::Record>& to, const dns::Record& rec, const std::vector<dns::Record>& answers) {
  auto same = [&](const dns::Record& x) { return x.type == rec.type && dns::same_name(x.name, rec.name); };
  if (std::ranges::none_of(answers, same) && std::ranges::none_of(to, same)) to.push_back(rec);
}

bool same_question(const dns::Question& a, const dns::Question& b) {
  return a.type == b.type && a.klass == b.klass && dns::same_name(a.name, b.name);
}

// The reply to `query` about `s`, or nothing when it asks about none of its names. A legacy
// query (not from the mDNS port) gets its id and the questions we answer echoed, each once:
// echoing every question would let a small query (names compressed to two bytes) draw a reply
// many times its size towards whatever source address it claims.
std::optional<dns::Message> answer_query(const dns::Message& query, const MdnsService& s, bool legacy) {
  const ServiceRecords r = service_records(s, !legacy, false);
  dns::Message reply;
  std::vector<dns::Record> extra;
  for (const dns::Question& q : query.questions) {
    bool answered = false;
    if (asks(q, r.type, dns::kTypePtr)) {
      add_once(reply.answers, r.ptr, {});
      // These go to a separate list first, since a later question may still turn one of them into
      // a proper answer.
      for (const auto* x : {&r.srv, &r.txt, &r.a}) add_once(extra, *x, {});
      answered = true;
    }
    // Separate tests rather than a chain: a question of type "any" for the instance name draws
    // both the SRV and the TXT record.
    if (asks(q, r.instance, dns::kTypeSrv)) {
      add_once(reply.answers, r.srv, {});
      add_once(extra, r.a, {});
      answered = true;
    }
    if (asks(q, r.instance, dns::kTypeTxt)) {
      add_once(reply.answers, r.txt, {});
      answered = true;
    }
    if (asks(q, r.host, dns::kTypeA)) {
      add_once(reply.answers, r.a, {});
      answered = true;
    }
    const auto seen = [&q](const dns::Question& x) { return same_question(x, q); };
    if (legacy && answered && std::ranges::none_of(reply.questions, seen)) reply.questions.push_back(q);
  }
  if (reply.answers.empty()) return std::nullopt;
  // Runs after all questions so that no record is sent twice. After a PTR and an SRV question, the
  // SRV is already an answer, so just the TXT and A records are added here.
  for (const dns::Record& x : extra) add_once(reply.additionals, x, reply.answers);
  reply.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
  // Other replies keep the default id, as multicast listeners match on the records rather than on
  // an id.
  if (legacy) reply.id = query.id;
  return reply;
}

// Answers per asking address: a burst, then a steady trickle. Bounds what a sender that claims
// another's address can draw towards it, and what a flood costs us.
class AnswerBudget {
 public:
  static constexpr double kBurst = 8;
  static constexpr double kPerSecond = 2;
  static constexpr size_t kMaxAskers = 256;

  // Refills the asker's bucket for the time passed, then spends one token. After 8 answers at once
  // the bucket is empty, and half a second later it holds 0.5 * 2 = 1, enough for one more. A
  // refused call still stores the refill, so fractions add up.
  bool take(uint32_t asker, std::chrono::steady_clock::time_point now) {
    auto it = askers_.find(asker);
    if (it == askers_.end()) {
      // The sweep over all askers runs only when the table is full. If it frees nothing, a new
      // address is refused, while known ones keep their budget.
      if (askers_.size() >= kMaxAskers) forget_idle(now);
      if (askers_.size() >= kMaxAskers) return false;  // too many at once: nobody new until some rest
      it = askers_.emplace(asker, Bucket{kBurst, now}).first;
    }
    Bucket& b = it->second;
    b.tokens = std::min(kBurst, b.tokens + seconds(now - b.last) * kPerSecond);
    b.last = now;
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
  }

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point last;
  };
  static double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

  // Drops the askers whose budget has filled up again (they would start afresh anyway).
  void forget_idle(std::chrono::steady_clock::time_point now) {
    // The refill is worked out without being stored. An empty bucket counts as full after 8 / 2 =
    // 4 seconds.
    std::erase_if(askers_, [now](const auto& entry) {
      return entry.second.tokens + seconds(now - entry.second.last) * kPerSecond >= kBurst;
    });
  }

  std::unordered_map<uint32_t, Bucket> askers_;
};

// 63 is the DNS limit: the two top bits of a length byte are reserved, which leaves six for the
// length.
bool valid_label(std::string_view label) { return !label.empty() && label.size() <= 63; }

bool valid_name(const dns::Name& name) {
  // Starts at 1 for the zero byte that ends a name, and each label then adds a length byte and its
  // text.
  size_t wire = 1;
  for (const std::string& label : name) {
    if (!valid_label(label)) return false;
    wire += 1 + label.size();
  }
  return !name.empty() && wire <= dns::kMaxNameLength;
}

// A service no DNS message could carry: "" when it is fine.
std::string service_fault(const MdnsService& s) {
  if (!valid_label(s.instance_name)) return "invalid instance name";
  if (!valid_name(dns::name_from_text(s.service_type)) || !s.service_type.ends_with(".local.")) {
    return "invalid service type";
  }
  // Checked on its own because two valid parts can still be too long once joined.
  if (!valid_name(dns::name_from_text(s.full_name()))) return "invalid full name";
  if (!valid_name(dns::name_from_text(s.host_name)) || !s.host_name.ends_with(".local.")) return "invalid host name";
  return "";
}

}  // namespace

// The service type brings its own trailing dot, so the result ends in one as well. `unregister`
// compares this exact text.
std::string MdnsService::full_name() const { return instance_name + "." + service_type; }

// Everything below runs on the strand: the socket, the timer and the service are touched there only.
struct MdnsDaemon::State {
  State(runtime::Runtime& rt, Ipv4Address address, Ipv4Address netmask, uint16_t port)
      : strand(asio::make_strand(rt.executor())), socket(strand), timer(strand), address(address),
        netmask(netmask), group(asio::ip::address_v4(kMdnsGroup.value), port) {}

  // Must stay declared before the socket and the timer, which are built on it.
  asio::strand<asio::io_context::executor_type> strand;
  udp::socket socket;
  asio::steady_timer timer;  // between the two announcements
  const Ipv4Address address, netmask;
  const udp::endpoint group;
  std::optional<MdnsService> service;
  AnswerBudget budget;

  // Sends synchronously, so the local buffer outlives the call. Errors are dropped: a lost packet
  // is something UDP peers have to expect anyway.
  void send(const dns::Message& m, const udp::endpoint& to) {
    const std::vector<uint8_t> bytes = dns::write_message(m);
    boost::system::error_code ignored;
    socket.send_to(asio::buffer(bytes), to, 0, ignored);
  }

  bool on_link(const udp::endpoint& from) const {
    if (!from.address().is_v4()) return false;
    const uint32_t a = from.address().to_v4().to_uint();
    return (a & netmask.value) == (address.value & netmask.value);
  }

  void handle(std::span<const uint8_t> packet, const udp::endpoint& from) {
    if (!service || !on_link(from)) return;
    auto query = dns::parse_message(packet);
    // Responses from other hosts arrive on the same group and are dropped here, as are messages
    // with an opcode other than zero, the standard query.
    if (!query || (query->flags & (dns::kFlagResponse | dns::kOpcodeMask)) != 0) return;
    const bool legacy = from.port() != group.port();
    auto reply = answer_query(*query, *service, legacy);
    // The budget is charged only once there is a reply to send, so questions about other services
    // cost the asker nothing.
    if (!reply || !budget.take(from.address().to_v4().to_uint(), std::chrono::steady_clock::now())) return;
    // A single question with the top bit set sends the whole reply straight to the asker. Legacy
    // askers always get it that way, since they don't listen on the group's port.
    const bool unicast = legacy || std::ranges::any_of(query->questions, [](const dns::Question& q) {
                           return (q.klass & dns::kClassTopBit) != 0;
                         });
    send(*reply, unicast ? from : group);
  }
};

namespace {

// Holds the state by value to keep it alive while waiting. `handle` finishes before the next
// receive, so one buffer and one sender endpoint can be reused.
runtime::Task<void> receive_loop(std::shared_ptr<MdnsDaemon::State> s) {
  // One byte more than the largest message, so an oversized packet is seen and dropped.
  std::vector<uint8_t> buffer(dns::kMaxMessageSize + 1);
  udp::endpoint from;
  while (s->socket.is_open()) {
    boost::system::error_code ec;
    const size_t n =
        co_await s->socket.async_receive_from(asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
    // Closing the socket aborts the pending receive and ends the loop; other errors only lose that
    // one packet.
    if (ec == asio::error::operation_aborted || !s->socket.is_open()) break;
    if (ec || n > dns::kMaxMessageSize) continue;
    s->handle(std::span(buffer.data(), n), from);
  }
}

// Takes the name as a copy so that, after the pause, it can tell whether the same service is still
// registered. If it was removed or replaced by another name, the second announcement is dropped.
runtime::Task<void> announce(std::shared_ptr<MdnsDaemon::State> s, std::string full_name) {
  for (int i = 0; i < 2; ++i) {
    if (i > 0) {
      s->timer.expires_after(kAnnouncementGap);
      boost::system::error_code ec;
      co_await s->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // A cancelled timer means that the service was replaced or removed, or the daemon shut down.
      if (ec) co_return;
    }
    if (!s->socket.is_open() || !s->service || s->service->full_name() != full_name) co_return;
    s->send(unsolicited(*s->service, false), s->group);
  }
}

}  // namespace

Result<std::unique_ptr<MdnsDaemon>> MdnsDaemon::create(runtime::Runtime& rt, Ipv4Address interface_address,
                                                       uint16_t port) {
  auto netmask = platform::ipv4_netmask_of(interface_address);
  if (!netmask) return fail(platform::to_error(netmask.error()));
  auto fd = platform::open_multicast_udp_socket(kMdnsGroup, interface_address, port);
  if (!fd) return fail(platform::to_error(fd.error()));
  auto state = std::make_shared<State>(rt, interface_address, *netmask, port);
  boost::system::error_code ec;
  state->socket.assign(udp::v4(), *fd, ec);
  if (ec) return fail(ec.message());
  // The loop starts before a service is registered, and `handle` ignores packets until there is
  // one.
  asio::co_spawn(state->strand, receive_loop(state), asio::detached);
  return std::make_unique<MdnsDaemon>(std::move(state));
}

// Only queues the closing and doesn't wait for it; the queued job keeps the state alive until
// then.
MdnsDaemon::~MdnsDaemon() { shutdown(); }

// The service is checked on the caller's thread, so a bad name is reported at once. Success only
// means that the work is queued: if the socket is closed by then, nothing is announced and no
// error is returned.
Result<void> MdnsDaemon::register_service(MdnsService service) {
  if (std::string fault = service_fault(service); !fault.empty()) return fail(fault);
  asio::post(state_->strand, [s = state_, service = std::move(service)]() mutable {
    if (!s->socket.is_open()) return;
    // Taken before the next statement moves the service away.
    std::string full_name = service.full_name();
    s->service = std::move(service);
    // Must come before the new announcement starts: it ends the pause of an earlier one, and done
    // later it could cut short the new one's pause.
    s->timer.cancel();
    asio::co_spawn(s->strand, announce(s, std::move(full_name)), asio::detached);
  });
  return {};
}

void MdnsDaemon::unregister(std::string_view full_name) {
  // Copies the name, as the caller's view may be gone when the job runs. A name that isn't the
  // registered one is ignored.
  asio::post(state_->strand, [s = state_, name = std::string(full_name)] {
    if (!s->service || s->service->full_name() != name) return;
    // The goodbye is built from the stored service, so it has to go out before the reset.
    if (s->socket.is_open()) s->send(unsolicited(*s->service, true), s->group);
    s->service.reset();
    s->timer.cancel();
  });
}

// May be called again, as happens when the destructor follows an explicit shutdown: the second job
// finds nothing left to cancel or close.
void MdnsDaemon::shutdown() {
  asio::post(state_->strand, [s = state_] {
    s->timer.cancel();
    boost::system::error_code ignored;
    s->socket.close(ignored);
  });
}

Result<std::unique_ptr<MdnsDaemon>> register_lan_share_mdns(runtime::Runtime& rt, uint16_t http_port,
                                                            Ipv4Address address, uint16_t mdns_port) {
  auto daemon = MdnsDaemon::create(rt, address, mdns_port);
  if (!daemon) return fail("Failed to create mDNS daemon: " + daemon.error().message);
  // The dot added to the host name completes it, as `service_fault` accepts only names that end in
  // ".local.".
  MdnsService service{std::string(kMdnsInstanceName), std::string(kMdnsServiceType), mdns_host_name() + ".",
                      address, http_port};
  // `register_service` makes the same check; doing it here first gives a bad name its own error
  // text. On a failed return the daemon is destroyed, which closes its socket.
  if (std::string fault = service_fault(service); !fault.empty()) {
    return fail("Failed to create mDNS service info: " + fault);
  }
  if (auto registered = (*daemon)->register_service(std::move(service)); !registered) {
    return fail("Failed to register mDNS service: " + registered.error().message);
  }
  return daemon;
}

// The strand runs posted jobs in order, so the goodbye is sent before the socket closes. Swapping
// the two calls would lose it.
void unregister_lan_share_mdns(MdnsDaemon& daemon) {
  daemon.unregister(std::string(kMdnsInstanceName) + "." + std::string(kMdnsServiceType));
  daemon.shutdown();
}

}  // namespace nolvo::lan_share
