/*
 * Tests the share's certificate twice: as generated DER bytes, and as a TLS client receives it.
 * Both routes end in the same check of key, signature, validity and names, so what is served must
 * match what is generated. A further test compares two certificates made for the same address. The
 * handshake test runs a server thread and an OpenSSL client in one process, once for each protocol
 * version.
 */
#include "src/lan_share/tls.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "runtime/runtime.hpp"
#include "src/lan_share/address.hpp"

namespace nolvo::lan_share {
namespace {

constexpr Ipv4Address kAddress{0xC0A84D02};  // 192.168.77.2

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The pointer handed to d2i_X509 is advanced by it, hence the local copy. The result is null when
// the bytes are not a certificate.
X509Ptr parse(const std::vector<uint8_t>& der) {
  const unsigned char* at = der.data();
  return X509Ptr(d2i_X509(nullptr, &at, static_cast<long>(der.size())));
}

std::string time_text(const ASN1_TIME* t) {
  tm out{};
  EXPECT_EQ(ASN1_TIME_to_tm(t, &out), 1);
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &out);
  return buffer;
}

// Checks everything a browser sees of the share's certificate.
void expect_share_certificate(X509* cert) {
  ASSERT_NE(cert, nullptr);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  ASSERT_NE(key, nullptr);
  char group[64] = {};
  size_t group_length = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, &group_length), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_verify(cert, key), 1);  // self-signed
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  EXPECT_EQ(time_text(X509_get0_notBefore(cert)), "1975-01-01 00:00:00");
  EXPECT_EQ(time_text(X509_get0_notAfter(cert)), "4096-01-01 00:00:00");

  char cn[128] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_EQ(std::string_view(cn), kCertificateCommonName);

  // Returns null when the extension is absent, and otherwise a list the caller must free. The
  // order is checked too: the DNS name comes first, the IP address second.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 2);
  const GENERAL_NAME* first = sk_GENERAL_NAME_value(names, 0);
  const GENERAL_NAME* second = sk_GENERAL_NAME_value(names, 1);
  ASSERT_EQ(first->type, GEN_DNS);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(first->d.dNSName)),
                             static_cast<size_t>(ASN1_STRING_length(first->d.dNSName))),
            mdns_host_name());
  ASSERT_EQ(second->type, GEN_IPADD);
  ASSERT_EQ(ASN1_STRING_length(second->d.iPAddress), 4);
  // An IPv4 entry holds four raw bytes in network order, so 0xC0A84D02 must appear as 192, 168,
  // 77, 2.
  const unsigned char* ip = ASN1_STRING_get0_data(second->d.iPAddress);
  EXPECT_EQ(std::vector<int>(ip, ip + 4), (std::vector<int>{192, 168, 77, 2}));
  GENERAL_NAMES_free(names);
}

TEST(ShareTls, CertificateNamesHostThenAddressWithTheFixedValidity) {
  auto certificate = generate_share_certificate(kAddress);
  ASSERT_TRUE(certificate.has_value()) << certificate.error().message;
  X509Ptr cert = parse(certificate->certificate_der);
  expect_share_certificate(cert.get());
  EXPECT_FALSE(certificate->key_pkcs8_der.bytes().empty());
}

TEST(ShareTls, EveryCertificateHasItsOwnKeyAndSerial) {
  auto a = generate_share_certificate(kAddress);
  auto b = generate_share_certificate(kAddress);
  ASSERT_TRUE(a.has_value() && b.has_value());
  X509Ptr ca = parse(a->certificate_der), cb = parse(b->certificate_der);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(ca.get()), X509_get0_serialNumber(cb.get())), 0);
  // EVP_PKEY_eq gives 1 for equal keys and 0 or a negative value otherwise, so the test is against
  // 1 rather than for 0.
  EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(ca.get()), X509_get0_pubkey(cb.get())), 1);
  EXPECT_NE(a->key_pkcs8_der.bytes(), b->key_pkcs8_der.bytes());
}

// A TLS server on 127.0.0.1 from the built context, reached by a plain OpenSSL client.
TEST(ShareTls, ContextServesTheCertificateOverTls12And13) {
  auto context = runtime::runtime().block_on(build_lan_share_tls_config(kAddress));
  ASSERT_TRUE(context.has_value()) << context.error().message;

  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    namespace asio = boost::asio;
    asio::io_context io;
    // Port 0 lets the system pick a free port. The constructor already binds and listens, so the
    // client can connect even before the thread reaches accept().
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::thread server([&] {
      asio::ssl::stream<asio::ip::tcp::socket> stream(acceptor.accept(), **context);
      // The error code overload keeps a failed handshake from throwing out of the thread, which
      // would end the whole test program.
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      EXPECT_FALSE(ec) << ec.message();
      stream.shutdown(ec);
    });

    asio::ip::tcp::socket socket(io);
    socket.connect(acceptor.local_endpoint());
    SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
    // Equal minimum and maximum pin the client to one version, so the handshake succeeds only if
    // the server's context accepts exactly that one.
    SSL_CTX_set_min_proto_version(client_ctx, version);
    SSL_CTX_set_max_proto_version(client_ctx, version);
    SSL* ssl = SSL_new(client_ctx);
    // The descriptor is only lent to OpenSSL: SSL_free leaves it open, and `socket` closes it
    // below.
    SSL_set_fd(ssl, socket.native_handle());
    ASSERT_EQ(SSL_connect(ssl), 1) << version;
    EXPECT_EQ(SSL_version(ssl), version);
    // The get1 call hands over a reference of its own, which X509Ptr releases.
    X509Ptr served(SSL_get1_peer_certificate(ssl));
    expect_share_certificate(served.get());
    // Sends the close notice that the server's shutdown() waits for, so the thread can finish and
    // be joined.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    SSL_CTX_free(client_ctx);
    socket.close();
    server.join();
  }
}

}  // namespace
}  // namespace nolvo::lan_share
