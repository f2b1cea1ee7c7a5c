/*
 * Decrypts WinZip AES entry data and checks its authentication code through OpenSSL. create()
 * derives both keys from the password and the salt, turns away a wrong password by the check bytes
 * and hands a ready State to the new object. decrypt() feeds each piece of ciphertext to the MAC
 * and XORs it with a keystream whose position carries over between calls, so the pieces have to
 * come in file order. verify() closes the MAC and therefore comes once, after the last piece.
 */
#include "src/archive/internal/zip_aes.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

namespace nolvo::archive {
namespace {

// Fixed by the WinZip AES format: any other count derives other keys, and even the right password
// would fail the check value.
constexpr int kPbkdf2Iterations = 1000;
constexpr size_t kBlock = 16;
constexpr size_t kKeystreamSize = 4096;  // counter blocks encrypted per cipher call

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

}  // namespace

size_t aes_salt_size(unsigned strength) {
  switch (strength) {
    case 1: return 8;
    case 2: return 12;
    case 3: return 16;
    default: return 0;
  }
}

struct AesDecryptor::State {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher;  // AES-ECB: encrypts counter blocks
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> mac;           // HMAC-SHA1 over the ciphertext
  std::array<uint8_t, kBlock> counter{};  // little-endian, the first block uses 1
  std::array<uint8_t, kKeystreamSize> blocks{};
  std::array<uint8_t, kKeystreamSize> keystream{};
  // Starting at the full size makes the first decrypt() call refill before it takes a byte.
  size_t used = kKeystreamSize;  // keystream bytes already consumed

  // Encrypts the next 256 counter blocks in one call. The counter grows before it is copied, so
  // the first block holds 1, and the carry runs from the first byte upwards: FF 00 becomes 00 01.
  // OpenSSL's own CTR mode counts big-endian, hence ECB over blocks built here.
  bool refill() {
    for (size_t at = 0; at < kKeystreamSize; at += kBlock) {
      for (uint8_t& b : counter) {
        if (++b != 0) break;
      }
      std::copy(counter.begin(), counter.end(), blocks.begin() + static_cast<ptrdiff_t>(at));
    }
    int len = 0;
    used = 0;
    return EVP_EncryptUpdate(cipher.get(), keystream.data(), &len, blocks.data(), kKeystreamSize) == 1;
  }
};

AesDecryptor::AesDecryptor(std::unique_ptr<State> state) : state_(std::move(state)) {}
AesDecryptor::AesDecryptor(AesDecryptor&&) noexcept = default;
AesDecryptor& AesDecryptor::operator=(AesDecryptor&&) noexcept = default;
AesDecryptor::~AesDecryptor() = default;

std::expected<AesDecryptor, AesKeyError> AesDecryptor::create(unsigned strength, std::string_view password,
                                                              std::span<const uint8_t> header) {
  const size_t salt_size = aes_salt_size(strength);
  // Salts of 8, 12 and 16 bytes go with keys of 16, 24 and 32 bytes.
  const size_t key_size = salt_size * 2;
  if (salt_size == 0 || header.size() != salt_size + kAesVerifierSize) return std::unexpected(AesKeyError::kFailed);
  // Encryption key, authentication key and the password check value, in that order.
  std::vector<uint8_t> derived(key_size * 2 + kAesVerifierSize);
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), header.data(),
                             static_cast<int>(salt_size), kPbkdf2Iterations, static_cast<int>(derived.size()),
                             derived.data()) != 1) {
    return std::unexpected(AesKeyError::kFailed);
  }
  // Two bytes let about one wrong password in 65536 through; verify() then reports the mismatch.
  bool match = CRYPTO_memcmp(derived.data() + key_size * 2, header.data() + salt_size, kAesVerifierSize) == 0;
  if (!match) {
    OPENSSL_cleanse(derived.data(), derived.size());
    return std::unexpected(AesKeyError::kWrongPassword);
  }

  auto state = std::make_unique<State>();
  const EVP_CIPHER* aes = strength == 1 ? EVP_aes_128_ecb() : strength == 2 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  state->cipher.reset(EVP_CIPHER_CTX_new());
  std::unique_ptr<EVP_MAC, MacFree> hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  bool ok = state->cipher && hmac && EVP_EncryptInit_ex(state->cipher.get(), aes, nullptr, derived.data(), nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(state->cipher.get(), 0) == 1;
  if (ok) {
    state->mac.reset(EVP_MAC_CTX_new(hmac.get()));
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    ok = state->mac && EVP_MAC_init(state->mac.get(), derived.data() + key_size, key_size, params) == 1;
  }
  // The contexts have taken in the keys by now, so the derived bytes are wiped whether the setup
  // worked or not.
  OPENSSL_cleanse(derived.data(), derived.size());
  if (!ok) return std::unexpected(AesKeyError::kFailed);
  return AesDecryptor(std::move(state));
}

bool AesDecryptor::decrypt(std::span<uint8_t> data) {
  State& s = *state_;
  // The MAC covers ciphertext, so it has to read the buffer before the XOR below overwrites it.
  if (EVP_MAC_update(s.mac.get(), data.data(), data.size()) != 1) return false;
  while (!data.empty()) {
    if (s.used == kKeystreamSize && !s.refill()) return false;
    // A call may stop inside a block: after 10 bytes, the next call goes on with keystream byte
    // 10.
    size_t n = std::min(data.size(), kKeystreamSize - s.used);
    const uint8_t* key = s.keystream.data() + s.used;
    for (size_t i = 0; i < n; ++i) data[i] ^= key[i];
    s.used += n;
    data = data.subspan(n);
  }
  return true;
}

bool AesDecryptor::verify(std::span<const uint8_t> mac) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  size_t len = 0;
  // HMAC-SHA1 yields 20 bytes, of which the format stores the first 10.
  if (EVP_MAC_final(state_->mac.get(), digest.data(), &len, digest.size()) != 1 || len < kAesMacSize) return false;
  return mac.size() == kAesMacSize && CRYPTO_memcmp(digest.data(), mac.data(), kAesMacSize) == 0;
}

}  // namespace nolvo::archive
