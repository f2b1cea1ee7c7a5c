/*
 * Builds the certificate, key and TLS settings that the share's server answers with, through
 * OpenSSL. A start runs build_lan_share_tls_config, which generates certificate and key on the
 * calling coroutine's thread and passes both as DER bytes to a context built on the blocking pool.
 * OpenSSL keeps its error queue per thread, so both steps clear it on entry and openssl_failure
 * reads it on the thread where the call failed. Owning pointers free OpenSSL's structures on early
 * returns, and one is let go only after a call has taken it over.
 */
#include "src/lan_share/internal/tls.hpp"

#include <boost/asio/ssl/context.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <string>

#include "runtime/run_blocking.hpp"
#include "src/lan_share/address.hpp"

namespace nolvo::lan_share {
namespace {

// The free function is a template argument, so the deleter holds no state. unique_ptr never calls
// it on null, which covers constructors that failed.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using X509Ptr = Owned<X509, X509_free>;
using KeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using NamesPtr = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;
using NamePtr = Owned<GENERAL_NAME, GENERAL_NAME_free>;
using BigNumPtr = Owned<BIGNUM, BN_free>;
using P8Ptr = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

// "prefix" + the oldest queued OpenSSL error; the queue is left empty.
auto openssl_failure(std::string_view prefix) {
  std::string text(prefix);
  const unsigned long code = ERR_get_error();
  // Code 0 means the queue was empty: the step failed without OpenSSL recording a reason.
  if (code == 0) {
    text += "unknown error";
  } else {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    text += buffer.data();
  }
  ERR_clear_error();
  return fail(std::move(text));
}

// The subject alternative names: the mDNS host name (DNS), then `address` (IP).
NamesPtr alternative_names(Ipv4Address address) {
  NamesPtr names(GENERAL_NAMES_new());
  if (!names) return nullptr;
  const std::string host = mdns_host_name();
  NamePtr dns(GENERAL_NAME_new());
  ASN1_IA5STRING* dns_text = ASN1_IA5STRING_new();
  // Until GENERAL_NAME_set0_value takes the string over, no owner frees it, so this branch does so
  // by hand; the free function accepts null.
  if (!dns || dns_text == nullptr || ASN1_STRING_set(dns_text, host.data(), static_cast<int>(host.size())) != 1) {
    ASN1_IA5STRING_free(dns_text);
    return nullptr;
  }
  GENERAL_NAME_set0_value(dns.get(), GEN_DNS, dns_text);
  // The push stores the pointer itself. After a success the list owns the entry and release()
  // prevents a second free; after a failure the owning pointer still frees it.
  if (sk_GENERAL_NAME_push(names.get(), dns.get()) == 0) return nullptr;
  (void)dns.release();

  // An IP name holds raw octets, highest first, not text: 0xC0A84D02 becomes 192, 168, 77, 2.
  const uint8_t octets[4] = {static_cast<uint8_t>(address.value >> 24), static_cast<uint8_t>(address.value >> 16),
                             static_cast<uint8_t>(address.value >> 8), static_cast<uint8_t>(address.value)};
  NamePtr ip(GENERAL_NAME_new());
  ASN1_OCTET_STRING* ip_bytes = ASN1_OCTET_STRING_new();
  if (!ip || ip_bytes == nullptr || ASN1_OCTET_STRING_set(ip_bytes, octets, 4) != 1) {
    ASN1_OCTET_STRING_free(ip_bytes);
    return nullptr;
  }
  GENERAL_NAME_set0_value(ip.get(), GEN_IPADD, ip_bytes);
  if (sk_GENERAL_NAME_push(names.get(), ip.get()) == 0) return nullptr;
  (void)ip.release();
  return names;
}

bool set_random_serial(X509* cert) {
  std::array<uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return false;
  // A set top bit would read as a negative DER integer, and a zero first byte would shorten the
  // number. So 0x80 becomes 0x01 and 0xFE becomes 0x7F.
  bytes[0] = static_cast<uint8_t>((bytes[0] & 0x7F) | 0x01);  // positive, 16 bytes long
  BigNumPtr number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool set_subject_and_validity(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  const auto* cn = reinterpret_cast<const unsigned char*>(kCertificateCommonName.data());
  // The name is the certificate's own, edited in place, so the entry must be added before the name
  // is copied as issuer. The time setter picks the X.509 encoding by year: 1975 becomes a UTCTime,
  // while 4096, past 2049, stays a GeneralizedTime.
  return X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, cn, static_cast<int>(kCertificateCommonName.size()),
                                    -1, 0) == 1 &&
         X509_set_issuer_name(cert, name) == 1 &&
         ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), "19750101000000Z") == 1 &&
         ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), "40960101000000Z") == 1;
}

}  // namespace

SecretBytes::~SecretBytes() {
  // A moved-from vector is empty, so there is nothing left to wipe. OPENSSL_cleanse is not
  // optimised away, as a plain memset just before the memory is freed may be.
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

Result<ShareCertificate> generate_share_certificate(Ipv4Address address) {
  ERR_clear_error();
  NamesPtr names = alternative_names(address);
  if (!names) return openssl_failure("Failed to create cert params: ");

  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return openssl_failure("Failed to generate key pair: ");

  X509Ptr cert(X509_new());
  // The chain fixes the order: X509_sign comes last because it signs the encoded fields, and one
  // changed afterwards would break the signature. It returns the signature's length, hence the
  // test for > 0 instead of == 1.
  const bool built = cert && X509_set_version(cert.get(), X509_VERSION_3) == 1 && set_random_serial(cert.get()) &&
                     set_subject_and_validity(cert.get()) &&
                     X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1 &&
                     X509_set_pubkey(cert.get(), key.get()) == 1 && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!built) return openssl_failure("Failed to generate self-signed cert: ");

  ShareCertificate out;
  unsigned char* der = nullptr;
  // Given a null pointer, i2d allocates the buffer itself, so it is freed here after the copy.
  const int der_length = i2d_X509(cert.get(), &der);
  if (der_length <= 0) return openssl_failure("Failed to generate self-signed cert: ");
  out.certificate_der.assign(der, der + der_length);
  OPENSSL_free(der);

  P8Ptr p8(EVP_PKEY2PKCS8(key.get()));
  unsigned char* key_der = nullptr;
  const int key_length = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &key_der) : 0;
  if (key_length <= 0) return openssl_failure("Failed to generate key pair: ");
  out.key_pkcs8_der = SecretBytes(std::vector<uint8_t>(key_der, key_der + key_length));
  // This buffer is another plain copy of the private key, so it is wiped before it is freed.
  OPENSSL_clear_free(key_der, static_cast<size_t>(key_length));
  return out;
}

Result<std::shared_ptr<boost::asio::ssl::context>> make_share_tls_context(const ShareCertificate& certificate) {
  constexpr std::string_view kPrefix = "Failed to create TLS config: ";
  ERR_clear_error();
  std::shared_ptr<boost::asio::ssl::context> context;
  try {
    context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  } catch (const std::exception& e) {
    return fail(std::string(kPrefix) + e.what());
  }
  SSL_CTX* ctx = context->native_handle();
  const std::vector<uint8_t>& key = certificate.key_pkcs8_der.bytes();
  // d2i advances the pointer it is given past the bytes it parsed, so it works on this copy.
  const unsigned char* key_at = key.data();
  P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &key_at, static_cast<long>(key.size())));
  KeyPtr pkey(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
  // The certificate goes in before the key, so that the key is compared with it on loading. The
  // context takes its own reference to the key, and pkey can be dropped on return.
  const bool ok = pkey && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
                  SSL_CTX_use_certificate_ASN1(ctx, static_cast<int>(certificate.certificate_der.size()),
                                               certificate.certificate_der.data()) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx, pkey.get()) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  if (!ok) return openssl_failure(kPrefix);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  return context;
}

runtime::Task<Result<std::shared_ptr<boost::asio::ssl::context>>> build_lan_share_tls_config(Ipv4Address address) {
  auto certificate = generate_share_certificate(address);
  if (!certificate) co_return forward_error(certificate);
  // ShareCertificate is move-only; holding it through a shared pointer keeps the lambda copyable
  // and the key bytes alive for as long as the job exists.
  auto job = [certificate = std::make_shared<ShareCertificate>(std::move(*certificate))] {
    return make_share_tls_context(*certificate);
  };
  auto built = co_await runtime::run_blocking(std::move(job));
  if (!built) co_return fail("Failed to create TLS config: " + built.error().message);
  co_return std::move(*built);
}

}  // namespace nolvo::lan_share
