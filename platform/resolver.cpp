/*
 * Looks up host names with glibc's asynchronous getaddrinfo_a, so that a caller can stop waiting
 * at its limit even while the lookup runs on. resolve() shares a Lookup block with the completion
 * callback, waits in gai_suspend until the status changes or time runs out, and converts the
 * answer to IpAddress values. Whichever side lets go last frees the block and the address list in
 * it.
 */
#include "platform/resolver.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace nolvo::platform {
namespace {

// One lookup's request block and the strings it points into. glibc reads them until the
// lookup ends, which may be after the caller has given up, so the completion callback owns
// one reference and drops it.
struct Lookup {
  std::string host;
  addrinfo hints{};
  gaicb request{};
  ~Lookup() {
    if (request.ar_result != nullptr) freeaddrinfo(request.ar_result);
  }
};

// Runs on a thread started by glibc (SIGEV_THREAD). Deleting the heap-held shared_ptr drops one
// reference, and the Lookup itself goes only if resolve() has already let go.
void on_lookup_done(sigval value) {
  delete static_cast<std::shared_ptr<Lookup>*>(value.sival_ptr);
}

std::vector<IpAddress> addresses_of(const addrinfo* list) {
  std::vector<IpAddress> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      out.push_back(Ipv4Address{ntohl(sin->sin_addr.s_addr)});
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      Ipv6Address a;
      for (int i = 0; i < 8; ++i) {
        // Two bytes form one group, high byte first: 0xfe and 0x80 give 0xfe80.
        a.groups[i] = static_cast<uint16_t>(sin6->sin6_addr.s6_addr[2 * i] << 8 |
                                            sin6->sin6_addr.s6_addr[2 * i + 1]);
      }
      out.push_back(a);
    }
  }
  return out;
}

std::string lookup_error_text(int rc) {
  if (rc == EAI_SYSTEM) return std::strerror(errno);
  return gai_strerror(rc);
}

class SystemResolver final : public Resolver {
 public:
  ResolveResult resolve(std::string_view host, std::chrono::milliseconds limit) override {
    auto lookup = std::make_shared<Lookup>();
    lookup->host = std::string(host);
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    // Points into lookup->host, which therefore must be filled first and stay unchanged while the
    // lookup runs.
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_request = &lookup->hints;

    sigevent notify{};
    notify.sigev_notify = SIGEV_THREAD;
    notify.sigev_notify_function = on_lookup_done;
    auto* callback_ref = new std::shared_ptr<Lookup>(lookup);
    notify.sigev_value.sival_ptr = callback_ref;

    gaicb* list[] = {&lookup->request};
    if (int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, &notify); rc != 0) {
      delete callback_ref;
      return std::unexpected(ResolveFailure{ResolveFailure::Kind::kFailed, lookup_error_text(rc)});
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The status is read before the clock, so an answer that is already there is returned even
      // with a limit of 0.
      int status = gai_error(&lookup->request);
      if (status != EAI_INPROGRESS) {
        if (status != 0) {
          return std::unexpected(
              ResolveFailure{ResolveFailure::Kind::kFailed, lookup_error_text(status)});
        }
        return addresses_of(lookup->request.ar_result);
      }
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      // Splits the rest into seconds and nanoseconds: 1.5 s left becomes 1 and 500,000,000.
      timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      const gaicb* waiting[] = {&lookup->request};
      gai_suspend(waiting, 1, &wait);  // EAI_AGAIN on time-out, EAI_INTR on a signal: re-check
    }
    // A cancelled lookup never completes, so its callback reference is ours to drop.
    if (gai_cancel(&lookup->request) == EAI_CANCELED) delete callback_ref;
    return std::unexpected(ResolveFailure{ResolveFailure::Kind::kTimedOut, {}});
  }
};

}  // namespace

std::unique_ptr<Resolver> make_system_resolver() { return std::make_unique<SystemResolver>(); }

}  // namespace nolvo::platform
