/*
 * Tests the vault cipher and key file, how engine startup loads, migrates, normalises and saves
 * sealed settings, the engine's folder layout and origins, and randomHex. Each test works in its
 * own TempDir. The helpers start an engine there, reread the key file and decrypt credentials.enc,
 * so assertions check what reached the disk and not only what is in memory.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <regex>

#include "core/engine.h"
#include "core/random_hex.h"
#include "core/saved_config.h"
#include "core/vault.h"
#include "tests/support/temp_dir.h"

namespace zn {
namespace {

using test::TempDir;

// Records a failed start with its error text as a non-fatal failure.
std::unique_ptr<Engine> startEngine(const TempDir& dir, const std::string& gallery = "https://g.example",
                                    const std::string& qr = "https://q.example") {
  auto e = NewEngine(dir.path(), gallery, qr, "https://m.example/latest.json", 2125, true);
  EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.error());
  return std::move(*e);
}

VaultKey keyFromFile(const TempDir& dir) {
  auto k = loadOrInitVaultKey(dir.file(".vault_master_key"), false);
  return *k;
}

// Parses "{}" when decryption fails, so the calling test goes on with an empty object.
nlohmann::ordered_json storedSettings(const TempDir& dir) {
  auto plain = decryptAESGCM(keyFromFile(dir), test::readFile(dir.file("credentials.enc")));
  EXPECT_TRUE(plain.ok());
  return nlohmann::ordered_json::parse(plain.ok() ? *plain : "{}");
}

int modeOf(const std::string& path) {
  // A failed stat leaves the zeroed mode, so a missing path reads as 0.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Vault, SealsWithAFreshNonceAndRefusesAlteredBytes) {
  VaultKey key{};
  key.fill(7);
  auto a = encryptAESGCM(key, "{\"x\":1}");
  auto b = encryptAESGCM(key, "{\"x\":1}");
  ASSERT_TRUE(a.ok() && b.ok());
  // 12 nonce bytes, the 7 plaintext bytes and a 16-byte tag.
  EXPECT_EQ(a->size(), 12 + 7 + 16u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*decryptAESGCM(key, *a), "{\"x\":1}");
  std::string altered = *a;
  // Offset 14 lies in the ciphertext, just past the 12-byte nonce.
  altered[14] ^= 1;
  EXPECT_FALSE(decryptAESGCM(key, altered).ok());
  EXPECT_EQ(decryptAESGCM(key, "short").error(), "ciphertext too short");
  VaultKey other{};
  EXPECT_FALSE(decryptAESGCM(other, *a).ok());
}

TEST(Vault, KeyFileFormsAcceptedOrReplaced) {
  // 32 'a' digits then 32 '0' digits; the upper-case and padded forms decode to the same key,
  // whose toHex is this lower-case text.
  const std::string hex64 = std::string(32, 'a') + std::string(32, '0');
  struct Case {
    std::string content;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{hex64, true},
                                         {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" + std::string(32, '0'), true},
                                         {"  " + hex64 + "\r\n", true},
                                         {hex64.substr(0, 62), false},
                                         {hex64 + "00", false},
                                         {std::string(63, 'a') + "g", false}}) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    test::writeFile(dir.file("k"), c.content);
    auto key = loadOrInitVaultKey(dir.file("k"), true);
    ASSERT_TRUE(key.ok());
    const std::string stored = test::readFile(dir.file("k"));
    if (c.accepted) {
      EXPECT_EQ(toHex(key->data(), key->size()), hex64);
    } else {
      // A rejected file is replaced: the new random key differs from the old text and is written
      // as lower-case hex with mode 0600.
      EXPECT_NE(toHex(key->data(), key->size()).substr(0, 62), hex64.substr(0, 62));
      EXPECT_EQ(stored, toHex(key->data(), key->size()));
      EXPECT_EQ(modeOf(dir.file("k")), 0600);
    }
  }
}

TEST(Settings, FirstStartWritesKeyAndSealedSettingsInTableOrder) {
  TempDir dir;
  auto e = startEngine(dir);
  EXPECT_TRUE(std::regex_match(test::readFile(dir.file(".vault_master_key")), std::regex("[0-9a-f]{64}")));
  auto s = storedSettings(dir);
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"bridgeKey", "sessionCookie", "studioName", "preferredCloud",
                                            "watchFolder", "watchAlbumId", "watchResize2K", "framePngPath",
                                            "ftpPass", "lang", "theme"}));
  // FtpPass is made on first start as zn plus four hex digits.
  EXPECT_TRUE(std::regex_match(s["ftpPass"].get<std::string>(), std::regex("zn[0-9a-f]{4}")));
  // The defaults are applied in memory after the first save.
  EXPECT_EQ(s["lang"], "");
  EXPECT_EQ(s["theme"], "");
  EXPECT_EQ(e->cfg.Lang, "th");
  EXPECT_EQ(e->cfg.Theme, "light");
  // The staging folder is owner-only, as are the sealed file and the key file.
  EXPECT_EQ(modeOf(dir.path() + "/staging"), 0700);
  EXPECT_EQ(modeOf(dir.file("credentials.enc")), 0600);
  EXPECT_EQ(modeOf(dir.file(".vault_master_key")), 0600);
  // The atomic write leaves no temporary file behind.
  EXPECT_FALSE(test::fileExists(dir.file("credentials.enc.tmp")));

  const std::string pass = e->cfg.FtpPass;
  e.reset();
  // A restart reads the same password back from the sealed file.
  EXPECT_EQ(startEngine(dir)->cfg.FtpPass, pass);
}

TEST(Settings, EachSaveUsesAFreshNonce) {
  TempDir dir;
  auto e = startEngine(dir);
  const std::string first = test::readFile(dir.file("credentials.enc"));
  e->saveConfigLocked();
  const std::string second = test::readFile(dir.file("credentials.enc"));
  // The nonce is fresh on each save, so identical settings give different bytes.
  EXPECT_NE(first, second);
  // The first file holds the config with Lang and Theme blanked, as written before the defaults
  // were applied.
  EXPECT_EQ(*decryptAESGCM(e->vaultKey, first), encodeSettingsJson([&] {
              SavedConfig c = e->cfg;
              c.Lang = c.Theme = "";
              return c;
            }()));
}

TEST(Settings, LangAndThemeNormalisedInMemoryOnly) {
  TempDir dir;
  startEngine(dir).reset();
  auto key = keyFromFile(dir);
  SavedConfig c;
  c.FtpPass = "zn1234";
  c.Lang = "fr";
  c.Theme = "blue";
  test::writeFile(dir.file("credentials.enc"), *encryptAESGCM(key, encodeSettingsJson(c)));
  auto e = startEngine(dir);
  EXPECT_EQ(e->cfg.Lang, "th");
  EXPECT_EQ(e->cfg.Theme, "light");
  // The normalised values stay in memory until a save writes them over the stored ones.
  EXPECT_EQ(storedSettings(dir)["lang"], "fr");
  e->saveConfigLocked();
  EXPECT_EQ(storedSettings(dir)["lang"], "th");
}

TEST(Settings, UnknownMembersIgnoredAndDroppedAtNextSave) {
  TempDir dir;
  startEngine(dir).reset();
  test::writeFile(dir.file("credentials.enc"),
                  *encryptAESGCM(keyFromFile(dir), R"({"ftpPass":"zn9999","studioName":"Ann","extra":{"a":1}})"));
  auto e = startEngine(dir);
  EXPECT_EQ(e->cfg.StudioName, "Ann");
  EXPECT_EQ(e->cfg.FtpPass, "zn9999");
  e->saveConfigLocked();
  // Saving encodes only the eleven known members, so the extra one disappears.
  EXPECT_FALSE(storedSettings(dir).contains("extra"));
}

// A plain credentials.json is read when no sealed file exists, then sealed and deleted; the second
// start reads from the sealed file.
TEST(Settings, LegacyPlainFileMigratesOnceAndIsDeleted) {
  TempDir dir;
  test::writeFile(dir.file("credentials.json"), R"({"bridgeKey":"bk","ftpPass":"znabcd","lang":"en"})");
  auto e = startEngine(dir);
  EXPECT_EQ(e->cfg.BridgeKey, "bk");
  EXPECT_EQ(e->cfg.FtpPass, "znabcd");
  EXPECT_FALSE(test::fileExists(dir.file("credentials.json")));
  EXPECT_EQ(storedSettings(dir)["bridgeKey"], "bk");
  e.reset();
  EXPECT_EQ(startEngine(dir)->cfg.BridgeKey, "bk");
  EXPECT_FALSE(test::fileExists(dir.file("credentials.json")));
}

TEST(Settings, LegacyFileIgnoredWhileSealedFileReads) {
  TempDir dir;
  startEngine(dir).reset();
  test::writeFile(dir.file("credentials.json"), R"({"bridgeKey":"old"})");
  auto e = startEngine(dir);
  // The legacy file's value is not taken, and the file is left byte for byte.
  EXPECT_EQ(e->cfg.BridgeKey, "");
  EXPECT_EQ(test::readFile(dir.file("credentials.json")), R"({"bridgeKey":"old"})");
}

TEST(Settings, UndecodableLegacyFileStaysInPlace) {
  TempDir dir;
  test::writeFile(dir.file("credentials.json"), "not json");
  startEngine(dir);
  // A legacy file that does not parse is not deleted.
  EXPECT_TRUE(test::fileExists(dir.file("credentials.json")));
}

TEST(Settings, UnreadableSealedFileIsKeptAsideNotOverwritten) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> damage;
  };
  // Damage either the key file (62 characters, so a new key is made) or one ciphertext byte; both
  // leave credentials.enc undecryptable.
  for (const Case& c : std::vector<Case>{
           {"key replaced", [](const TempDir& d) { test::writeFile(d.file(".vault_master_key"), std::string(62, 'b')); }},
           {"byte altered", [](const TempDir& d) {
              std::string s = test::readFile(d.file("credentials.enc"));
              // Offset 20 is past the 12-byte nonce.
              s[20] ^= 0x40;
              test::writeFile(d.file("credentials.enc"), s);
            }},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto first = startEngine(dir);
    first->cfg.BridgeKey = "studio-key";
    first->saveConfigLocked();
    const std::string sealed = test::readFile(dir.file("credentials.enc"));
    first.reset();
    c.damage(dir);
    const std::string damaged = test::readFile(dir.file("credentials.enc"));

    auto e = startEngine(dir);
    // The saved BridgeKey is lost, FtpPass is made afresh, the damaged bytes are kept in
    // credentials.enc.unreadable, and credentials.enc still exists.
    EXPECT_EQ(e->cfg.BridgeKey, "");
    EXPECT_TRUE(std::regex_match(e->cfg.FtpPass, std::regex("zn[0-9a-f]{4}")));
    EXPECT_EQ(test::readFile(dir.file("credentials.enc.unreadable")), damaged);
    EXPECT_TRUE(test::fileExists(dir.file("credentials.enc")));
  }
}

// Twelve bytes decrypt as too short, which startup treats as no sealed file, so the legacy file is
// migrated.
TEST(Settings, TwelveByteSealedFileCountsAsAbsent) {
  TempDir dir;
  startEngine(dir).reset();
  test::writeFile(dir.file("credentials.enc"), std::string(12, 'x'));
  test::writeFile(dir.file("credentials.json"), R"({"studioName":"Legacy"})");
  EXPECT_EQ(startEngine(dir)->cfg.StudioName, "Legacy");
}

TEST(Engine, LayoutOriginsAndToken) {
  TempDir dir;
  const std::string nested = dir.file("a/b");
  // Trailing slashes are stripped from the gallery and QR origins but not from the manifest URL,
  // and the nested data folder is created.
  auto e = NewEngine(nested, "https://g.example///", "http://127.0.0.1:9/", "https://m/x.json/", 2125, false);
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(test::fileExists(nested + "/staging"));
  EXPECT_EQ(modeOf(nested), 0700);
  EXPECT_EQ((*e)->galleryOrigin, "https://g.example");
  EXPECT_EQ((*e)->qrOrigin, "http://127.0.0.1:9");
  EXPECT_EQ((*e)->updateManifestURL, "https://m/x.json/");
  EXPECT_TRUE(std::regex_match((*e)->csrfToken, std::regex("[0-9a-f]{64}")));
  // With the last argument false, useKeychain is expected to be true.
  EXPECT_TRUE((*e)->useKeychain);
  EXPECT_EQ((*e)->queuePath, nested + "/offline_queue.json");
}

TEST(Engine, UncreatableDataDirFails) {
  TempDir dir;
  test::writeFile(dir.file("file"), "x");
  // A path under a regular file cannot become a folder; the error carries the errno text.
  auto e = NewEngine(dir.file("file/sub"), "", "", "", 2125, true);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.error().find("Not a directory"), std::string::npos) << e.error();
}

TEST(RandomHex, DistinctLowerCaseDigits) {
  const std::string a = randomHex(32), b = randomHex(32);
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}")));
  // n bytes give 2n digits.
  EXPECT_EQ(randomHex(3).size(), 6u);
}

}  // namespace
}  // namespace zn
