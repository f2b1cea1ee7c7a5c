/*
 * Makes P-256 keys and X.509 certificates in memory with OpenSSL and hands them out as PEM text.
 * The TestCa constructor builds a self-signed root and keeps just its PEM form; leaf and
 * expired_leaf parse that again through signed_leaf to sign a new key, and differ only in the
 * validity window. self_signed_leaf bypasses the root, so a client that trusts only ca_pem() finds
 * no chain for it. Keys and certificates sit in unique_ptr, so a throwing check still frees them.
 */
#include "testing/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace nolvo::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok) {
  if (!ok) throw std::runtime_error("test certificate generation failed");
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr);
  return key;
}

// The context hands OpenSSL the subject and issuer certificates, which a value such as "hash" is
// computed from. X509_add_ext stores a copy, so the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Signs a certificate for `subject_key` named `cn`, valid from `from` to `to` seconds from now.
Cert make_cert(EVP_PKEY* subject_key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, long from, long to,
               bool is_ca, const std::string& san) {
  Cert cert(X509_new());
  static long serial = 1;
  // X.509 versions count from zero: 2 means v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // The counter is shared by all calls and raised before use, so the first certificate gets serial
  // 2 and later ones from the same CA differ.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), to);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Without an issuer the certificate names itself, and callers then pass its own key as
  // issuer_key.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, san.c_str());
  }
  // The hash is taken over the public key, so X509_set_pubkey has to come first.
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the fields and extensions set above; X509_sign
  // returns the signature length, or 0 on failure.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0);
  return cert;
}

TestCertificate to_pem(X509* cert, EVP_PKEY* key) {
  TestCertificate out;
  std::unique_ptr<BIO, decltype(&BIO_free)> a(BIO_new(BIO_s_mem()), BIO_free), b(BIO_new(BIO_s_mem()), BIO_free);
  check(PEM_write_bio_X509(a.get(), cert) == 1);
  check(PEM_write_bio_PrivateKey(b.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied while the BIO lives.
  long n = BIO_get_mem_data(a.get(), &data);
  out.cert_pem.assign(data, static_cast<size_t>(n));
  n = BIO_get_mem_data(b.get(), &data);
  out.key_pem.assign(data, static_cast<size_t>(n));
  return out;
}

std::string san_of(const std::vector<std::string>& names) {
  std::string san = "IP:127.0.0.1";
  for (const std::string& n : names) san += ",DNS:" + n;
  return san;
}

Cert read_cert(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Key read_key(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

constexpr long kDay = 24 * 3600;

TestCertificate signed_leaf(const TestCertificate& ca, const std::vector<std::string>& names, long from, long to) {
  Cert ca_cert = read_cert(ca.cert_pem);
  Key ca_key = read_key(ca.key_pem);
  Key key = new_key();
  Cert cert = make_cert(key.get(), names.empty() ? "leaf" : names.front(), ca_cert.get(), ca_key.get(), from, to, false,
                        san_of(names));
  return to_pem(cert.get(), key.get());
}

}  // namespace

TestCa::TestCa() {
  Key key = new_key();
  Cert cert = make_cert(key.get(), "Nolvo Test CA", nullptr, key.get(), -kDay, kDay, true, "");
  ca_ = to_pem(cert.get(), key.get());
}

TestCertificate TestCa::leaf(const std::vector<std::string>& dns_names) const {
  return signed_leaf(ca_, dns_names, -3600, kDay);
}

TestCertificate TestCa::expired_leaf(const std::vector<std::string>& dns_names) const {
  // The window runs from -259200 to -86400 seconds, so it closed a full day ago.
  return signed_leaf(ca_, dns_names, -3 * kDay, -kDay);
}

TestCertificate TestCa::self_signed_leaf(const std::vector<std::string>& dns_names) {
  Key key = new_key();
  Cert cert = make_cert(key.get(), "self", nullptr, key.get(), -3600, kDay, false, san_of(dns_names));
  return to_pem(cert.get(), key.get());
}

}  // namespace nolvo::testing
