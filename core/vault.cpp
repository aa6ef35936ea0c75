/*
 * Loads or creates the 32-byte vault key stored as hex text, and seals or opens bytes with
 * AES-256-GCM through OpenSSL's EVP interface. A sealed blob is the random nonce, then ciphertext
 * as long as the plaintext, then the tag. Each side therefore sizes one buffer and reads or writes
 * the parts at fixed offsets.
 */
#include "core/vault.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "core/file_io.h"
#include "core/random_hex.h"

namespace zn {
namespace {

constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Lets unique_ptr free the cipher context on every return, including the early error returns.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Trims ASCII white space, then needs exactly 64 hex digits; for example, 62 or 66 digits, or a
// single 'g', reject the text.
bool decodeKeyText(std::string_view text, VaultKey& key) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text.size() != key.size() * 2) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    int hi = hexValue(text[2 * i]);
    int lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "a0" becomes 0xa0: the first digit is the high half.
    key[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

Result<VaultKey> loadOrInitVaultKey(const std::string& path, bool /*useKeychain*/) {
  VaultKey key{};
  // An unreadable or malformed file falls through, and the new key then replaces its text.
  if (auto text = readWholeFile(path); text.ok() && decodeKeyText(*text, key)) return key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return Error{"secure random source failed"};
  }
  // A key that cannot be stored still protects this run; the next start makes another.
  (void)writeFileDurable(path, toHex(key.data(), key.size()));
  return key;
}

Result<std::string> encryptAESGCM(const VaultKey& key, std::string_view plaintext) {
  // A 7-byte plaintext gives 12 + 7 + 16 = 35 bytes.
  std::string out(kNonceSize + plaintext.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(nonce, kNonceSize) != 1) return Error{"secure random source failed"};
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  auto* cipherText = nonce + kNonceSize;
  // GCM adds no padding, so Final writes no further bytes and the tag lands right after the
  // ciphertext.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipherText, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipherText + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipherText + plaintext.size()) != 1) {
    return Error{"cipher: encryption failed"};
  }
  return out;
}

Result<std::string> decryptAESGCM(const VaultKey& key, std::string_view sealed) {
  if (sealed.size() < static_cast<size_t>(kNonceSize)) return Error{"ciphertext too short"};
  // Fewer than 12 bytes report a distinct message; 12 to 27 bytes cannot hold a tag and fail as
  // authentication.
  if (sealed.size() < static_cast<size_t>(kNonceSize + kTagSize)) return Error{"cipher: message authentication failed"};
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const size_t bodySize = sealed.size() - kNonceSize - kTagSize;
  const auto* body = nonce + kNonceSize;
  std::string tag(sealed.substr(kNonceSize + bodySize));
  std::string out(bodySize, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  auto* plain = reinterpret_cast<unsigned char*>(out.data());
  // Final checks the tag, so a wrong key or any altered byte fails here with one message.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain, &len, body, static_cast<int>(bodySize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain + len, &len) != 1) {
    return Error{"cipher: message authentication failed"};
  }
  return out;
}

}  // namespace zn
