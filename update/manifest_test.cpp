/*
 * Checks decodeReleaseManifest against bodies that must pass and bodies that must fail. The
 * passing body mixes member-name cases, nulls, unknown members, mixed-case platform keys and
 * trailing text. Each failing body breaks one type or shape rule.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace zn {
namespace {

TEST(Manifest, MemberNamesMatchWithoutCaseAndUnknownOrNullMembersArePassedOver) {
  // A double cannot hold 2^53 + 1, so an exact match shows the size is read as an integer; the
  // trailing text after the object is ignored.
  auto m = decodeReleaseManifest(R"({"VERSION": "1.6.0", "PubDate": null, "releasenotesTH": "แก้ไข",
      "extra": [1, {"x": 2}],
      "Platforms": {"linux-amd64": {"URL": "https://u", "Sha256": "AB", "SIZE": 9007199254740993, "arch": 1},
                    "Windows-AMD64": {"url": "https://w"}, "darwin-arm64": null}} trailing text)");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->Version, "1.6.0");
  EXPECT_EQ(m->PubDate, "");
  EXPECT_EQ(m->ReleaseNotesTh, "แก้ไข");
  ASSERT_EQ(m->Platforms.count("linux-amd64"), 1u);
  EXPECT_EQ(m->Platforms["linux-amd64"].URL, "https://u");
  EXPECT_EQ(m->Platforms["linux-amd64"].SHA256, "AB");
  EXPECT_EQ(m->Platforms["linux-amd64"].Size, 9007199254740993);
  // Platform keys are data, not member names: they keep their case.
  EXPECT_EQ(m->Platforms.count("windows-amd64"), 0u);
  EXPECT_EQ(m->Platforms.count("Windows-AMD64"), 1u);
  // A null platform entry still creates its key, with default fields.
  EXPECT_EQ(m->Platforms.count("darwin-arm64"), 1u);

  auto empty = decodeReleaseManifest("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Version, "");
  EXPECT_TRUE(empty->Platforms.empty());
}

TEST(Manifest, AnyMemberOfTheWrongTypeOrABodyThatIsNoObjectFailsTheWhole) {
  // The bodies cover a quoted size, a fraction, exponent notation, a size beyond int64, non-object
  // entries and bodies, HTML and an empty body.
  for (const char* body : {
           R"({"version": 2})",
           R"({"platforms": {"linux-amd64": {"size": "1024"}}})",
           R"({"platforms": {"linux-amd64": {"size": 10.5}}})",
           R"({"platforms": {"linux-amd64": {"size": 1e3}}})",
           R"({"platforms": {"linux-amd64": {"size": 18446744073709551615}}})",
           R"({"platforms": {"linux-amd64": {"url": ["https://u"]}}})",
           R"({"platforms": {"linux-amd64": "https://u"}})",
           R"({"platforms": [{"url": "https://u"}]})",
           R"({"Version": "1.6.0", "releaseNotesTh": {"th": "x"}})",
           R"(["1.6.0"])",
           "<!doctype html><html><body>Not found</body></html>",
           "",
       }) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(decodeReleaseManifest(body).ok());
  }
}

}  // namespace
}  // namespace zn
