#pragma once
// WinZip AES decryption of one entry's raw data: salt and password check value in front, then the
// AES-CTR ciphertext, then a 10-byte HMAC-SHA1 authentication code over the ciphertext.
//
// Used for AE-2 entries, whose CRC field is empty: libzip checks that empty CRC against the data
// and fails every such entry, so their raw bytes are decrypted here instead.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

namespace nolvo::archive {

inline constexpr size_t kAesVerifierSize = 2;
inline constexpr size_t kAesMacSize = 10;

// Salt length for an AES strength (1: 128, 2: 192, 3: 256 bits); 0 for any other value.
size_t aes_salt_size(unsigned strength);

enum class AesKeyError {
  kWrongPassword,  // the password check value does not match
  kFailed,         // the crypto library failed
};

class AesDecryptor {
 public:
  // Derives the keys from `password` and `header` (salt then the 2-byte check value).
  // Requires: header.size() == aes_salt_size(strength) + kAesVerifierSize, strength 1 to 3.
  static std::expected<AesDecryptor, AesKeyError> create(unsigned strength, std::string_view password,
                                                         std::span<const uint8_t> header);

  AesDecryptor(AesDecryptor&&) noexcept;
  AesDecryptor& operator=(AesDecryptor&&) noexcept;
  ~AesDecryptor();

  // Authenticates and decrypts the next ciphertext bytes in place.
  bool decrypt(std::span<uint8_t> data);

  // Whether `mac` is the authentication code of all the ciphertext decrypted so far.
  bool verify(std::span<const uint8_t> mac);

 private:
  struct State;
  explicit AesDecryptor(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace nolvo::archive
