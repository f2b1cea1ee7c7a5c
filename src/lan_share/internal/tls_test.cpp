/*
 * Checks the share's certificate first as DER bytes and then as a client meets it in a handshake.
 * The later cases build the context through build_lan_share_tls_config and put it behind a bare
 * Asio acceptor or the HTTP server, both on a loopback port the system picks. The clients use
 * blocking sockets and, where they speak TLS, OpenSSL directly, so the server's side has to run on
 * another thread.
 */
#include "src/lan_share/internal/tls.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

#include "runtime/runtime.hpp"
#include "src/http_server/server.hpp"
#include "src/lan_share/address.hpp"
#include "src/lan_share/testing/certificate_checks.hpp"

namespace nolvo::lan_share {
namespace {


constexpr Ipv4Address kAddress{0xC0A84D02};  // 192.168.77.2

// The four octets expected are those of kAddress, 0xC0A84D02, so a wrong byte order in the IP name
// would show here.
TEST(ShareTls, CertificateNamesHostThenAddressWithTheFixedValidity) {
  auto certificate = generate_share_certificate(kAddress);
  ASSERT_TRUE(certificate.has_value()) << certificate.error().message;
  X509Ptr cert = parse_certificate(certificate->certificate_der);
  expect_share_certificate(cert.get(), {192, 168, 77, 2});
  EXPECT_FALSE(certificate->key_pkcs8_der.bytes().empty());
}

TEST(ShareTls, EveryCertificateHasItsOwnKeyAndSerial) {
  auto a = generate_share_certificate(kAddress);
  auto b = generate_share_certificate(kAddress);
  ASSERT_TRUE(a.has_value() && b.has_value());
  X509Ptr ca = parse_certificate(a->certificate_der), cb = parse_certificate(b->certificate_der);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(ca.get()), X509_get0_serialNumber(cb.get())), 0);
  // EVP_PKEY_eq answers 1 for equal keys and 0 or a negative value otherwise, so the test is
  // against 1, not for 0.
  EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(ca.get()), X509_get0_pubkey(cb.get())), 1);
  EXPECT_NE(a->key_pkcs8_der.bytes(), b->key_pkcs8_der.bytes());
}

// A TLS server on 127.0.0.1 from the built context, reached by a plain OpenSSL client.
TEST(ShareTls, ContextServesTheCertificateOverTls12And13) {
  auto context = runtime::runtime().block_on(build_lan_share_tls_config(kAddress));
  ASSERT_TRUE(context.has_value()) << context.error().message;

  // Each round has its own acceptor and client context, and the same server context must serve
  // both versions.
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    // Both ends of a handshake wait for each other, so the server's end needs its own thread. It
    // uses the acceptor and the context by reference, which is why the thread is joined within the
    // round.
    std::thread server([&] {
      asio::ssl::stream<asio::ip::tcp::socket> stream(acceptor.accept(), **context);
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      EXPECT_FALSE(ec) << ec.message();
      stream.shutdown(ec);
    });

    asio::ip::tcp::socket socket(io);
    socket.connect(acceptor.local_endpoint());
    SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
    // Equal lower and upper bounds leave the client one version to offer; a server refusing it
    // fails the connect instead of settling on the other.
    SSL_CTX_set_min_proto_version(client_ctx, version);
    SSL_CTX_set_max_proto_version(client_ctx, version);
    SSL* ssl = SSL_new(client_ctx);
    // SSL_set_fd does not take the descriptor over: the Asio socket still owns it and closes it.
    SSL_set_fd(ssl, socket.native_handle());
    ASSERT_EQ(SSL_connect(ssl), 1) << version;
    EXPECT_EQ(SSL_version(ssl), version);
    // The get1 call returns a reference of its own, which X509Ptr releases apart from the session.
    X509Ptr served(SSL_get1_peer_certificate(ssl));
    expect_share_certificate(served.get(), {192, 168, 77, 2});
    // Sends the close notification that the server's stream.shutdown waits for, so the join below
    // can finish.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    SSL_CTX_free(client_ctx);
    socket.close();
    server.join();
  }
}

// The HTTP server layer over TLS with the share's context: a request on 127.0.0.1 is routed.
TEST(ShareTls, HttpServerServesRoutesOverTls) {
  auto context = runtime::runtime().block_on(build_lan_share_tls_config(kAddress));
  ASSERT_TRUE(context.has_value()) << context.error().message;
  auto router = std::make_shared<http_server::Router>();
  router->add("GET", "/", [](http_server::Request&) -> runtime::Task<http_server::Response> {
    co_return http_server::text_response(200, "over tls");
  });
  auto server = http_server::Server::start(runtime::runtime(), "127.0.0.1", 0, router, *context);
  ASSERT_TRUE(server.has_value()) << server.error().message;

  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), (*server)->port()});
  // A client context verifies no certificate unless told to, so the self-signed one is accepted.
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(client_ctx);
  SSL_set_fd(ssl, socket.native_handle());
  ASSERT_EQ(SSL_connect(ssl), 1);
  // "Connection: close" makes the server end the connection after its reply, which is what ends
  // the read loop below.
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  SSL_write(ssl, request.data(), static_cast<int>(request.size()));
  std::string reply;
  char buffer[4096];
  int n = 0;
  while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<size_t>(n));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  // The blank line is part of the expected ending, so the body must be exactly this text with
  // nothing before it.
  EXPECT_TRUE(reply.ends_with("\r\n\r\nover tls")) << reply;
  SSL_free(ssl);
  SSL_CTX_free(client_ctx);
  (*server)->stop();
}

// A connection that never sends its ClientHello is closed at the handshake deadline.
TEST(ShareTls, ASilentConnectionIsClosedAtTheHandshakeDeadline) {
  auto context = runtime::runtime().block_on(build_lan_share_tls_config(kAddress));
  ASSERT_TRUE(context.has_value()) << context.error().message;
  http_server::ServerLimits limits;
  // Far below the 10 seconds poll waits, so a close by this limit is told apart from a connection
  // that stays open.
  limits.handshake_timeout = std::chrono::milliseconds(300);
  auto server = http_server::Server::start(runtime::runtime(), "127.0.0.1", 0,
                                           std::make_shared<http_server::Router>(), *context, limits);
  ASSERT_TRUE(server.has_value()) << server.error().message;

  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), (*server)->port()});
  // POLLIN is also raised when the peer closes, so poll wakes without a byte having arrived.
  pollfd p{socket.native_handle(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10'000), 1) << "still open";  // the guard keeps a failure from hanging
  char byte;
  boost::system::error_code ec;
  socket.read_some(asio::buffer(&byte, 1), ec);
  // Either kind of close will do. A byte from the server would leave ec clear and fail the test.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  (*server)->stop();
}

}  // namespace
}  // namespace nolvo::lan_share
