/*
 * Parses a DER certificate and checks its key, signature, validity, common name and alternative
 * names through gtest. A test turns the bytes into an owning pointer and passes the raw pointer,
 * with the expected address as four numbers, to the check. A failed ASSERT leaves only the helper,
 * so the calling test runs on with the failure recorded.
 */
#pragma once
// Checks of the share's certificate as a browser sees it, read with the OpenSSL API.

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "src/lan_share/address.hpp"
#include "src/lan_share/internal/tls.hpp"

namespace nolvo::lan_share {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 moves the pointer it is given past what it parsed, so it gets a copy. Bytes that do not
// parse give a null pointer, which the check's first ASSERT reports.
inline X509Ptr parse_certificate(const std::vector<uint8_t>& der) {
  const unsigned char* at = der.data();
  return X509Ptr(d2i_X509(nullptr, &at, static_cast<long>(der.size())));
}

// ASN1_TIME_to_tm reads both ASN.1 encodings, UTCTime and GeneralizedTime, so dates on either side
// of 2050 come out in one comparable form.
inline std::string time_text(const ASN1_TIME* t) {
  tm out{};
  EXPECT_EQ(ASN1_TIME_to_tm(t, &out), 1);
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &out);
  return buffer;
}

// Checks everything a browser sees of the share's certificate.
inline void expect_share_certificate(X509* cert, std::vector<int> ip) {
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

  // The decoded list belongs to the caller and is freed at the end; `first` and `second` point
  // into it.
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
  const unsigned char* bytes = ASN1_STRING_get0_data(second->d.iPAddress);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 4), ip);
  GENERAL_NAMES_free(names);
}

}  // namespace nolvo::lan_share
