/*
 * Computes SHA-256 through OpenSSL, in one call or piece by piece, and writes bytes as hexadecimal
 * text. The piecewise hasher owns an OpenSSL context that the constructor starts and finish starts
 * again, so update may follow either.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace nolvo {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest;
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

struct Sha256Hasher::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) { EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr); }
// Defaulted here, not in the header, because deleting State needs its full definition.
Sha256Hasher::~Sha256Hasher() = default;
// A moved-from hasher has no State: assign to it before calling update or finish again.
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()); }

Sha256Digest Sha256Hasher::finish() {
  Sha256Digest digest;
  EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), nullptr);
  EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr);
  return digest;
}

std::string to_hex(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(count * 2, '0');
  for (size_t i = 0; i < count; ++i) {
    // High half first: 0xAF gives "af".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace nolvo
