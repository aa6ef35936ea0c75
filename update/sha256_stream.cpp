/*
 * Hashes data in pieces with an OpenSSL EVP SHA-256 context; a failed call or a finished digest
 * clears ok_, after which updates are ignored and finishHex returns an empty string.
 */
#include "update/sha256_stream.h"

#include "core/random_hex.h"

namespace zn {

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256Stream::update(std::string_view bytes) {
  if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
}

std::string Sha256Stream::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &n) != 1) {
    ok_ = false;
    return {};
  }
  ok_ = false;
  return toHex(digest, n);
}

}  // namespace zn
