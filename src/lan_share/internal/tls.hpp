#pragma once
// The share's TLS server configuration: a fresh self-signed certificate and key per start, kept
// in memory only.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/ip_address.hpp"
#include "base/result.hpp"
#include "runtime/asio.hpp"

namespace boost::asio::ssl {
class context;
}

namespace nolvo::lan_share {

inline constexpr std::string_view kCertificateCommonName = "Nolvo File Manager LAN share";

// Bytes wiped from memory when dropped (a private key).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ~SecretBytes();
  SecretBytes(SecretBytes&&) = default;
  SecretBytes& operator=(SecretBytes&&) = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

struct ShareCertificate {
  std::vector<uint8_t> certificate_der;
  SecretBytes key_pkcs8_der;
};

// A self-signed certificate for mdns_host_name() (DNS) and `address` (IP), in that order, with a
// new P-256 key, signed ecdsa-with-SHA256, valid 1975-01-01 to 4096-01-01 00:00:00 UTC, common
// name kCertificateCommonName, a random serial. Fails with "Failed to create cert params: ",
// "Failed to generate key pair: " or "Failed to generate self-signed cert: " + OpenSSL's text.
Result<ShareCertificate> generate_share_certificate(Ipv4Address address);

// A TLS 1.2/1.3 server context serving `certificate`. Fails with "Failed to create TLS config: "
// + OpenSSL's text.
Result<std::shared_ptr<boost::asio::ssl::context>> make_share_tls_context(const ShareCertificate& certificate);

// generate_share_certificate, then make_share_tls_context on the blocking pool.
runtime::Task<Result<std::shared_ptr<boost::asio::ssl::context>>> build_lan_share_tls_config(Ipv4Address address);

}  // namespace nolvo::lan_share
