#pragma once
// The vault key and the AES-256-GCM sealing of the settings file.
#include <array>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zn {

using VaultKey = std::array<unsigned char, 32>;

// Reads the key file (64 hex digits, either case, surrounding white space
// ignored) or makes a new key and stores it there. The key stays in the file
// on this platform whatever useKeychain says. Fails only when the secure random
// source does; a key file that cannot be written makes a key for this run only.
Result<VaultKey> loadOrInitVaultKey(const std::string& path, bool useKeychain);

// Nonce (12 bytes), ciphertext, tag (16 bytes); no associated data.
Result<std::string> encryptAESGCM(const VaultKey& key, std::string_view plaintext);
Result<std::string> decryptAESGCM(const VaultKey& key, std::string_view sealed);

}  // namespace zn
