#pragma once
// SHA-256 over data that arrives piece by piece.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace zn {

class Sha256Stream {
 public:
  Sha256Stream();
  // False when the digest context failed; the stream is then unusable.
  bool ok() const { return ok_; }
  void update(std::string_view bytes);
  // 64 lower-case hexadecimal characters; the stream takes no more data afterwards.
  std::string finishHex();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
  bool ok_ = false;
};

// The digest of bytes already whole in memory.
inline std::string sha256Hex(std::string_view bytes) {
  Sha256Stream s;
  s.update(bytes);
  return s.finishHex();
}

}  // namespace zn
