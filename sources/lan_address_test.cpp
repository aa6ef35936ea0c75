/*
 * Tests the interface filter and the address ranking on hand-built interface lists, plus one check
 * that detection on the real machine yields a dotted quad.
 */
#include "sources/lan_address.h"

#include <gtest/gtest.h>

#include <regex>

namespace zn {
namespace {

std::vector<uint8_t> v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

// Builds the 16-byte IPv4-mapped IPv6 form ::ffff:a.b.c.d.
std::vector<uint8_t> mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

// An interface that is up and not loopback, the only kind chooseLanIPv4 considers.
NetInterface up(std::string name, std::vector<std::vector<uint8_t>> addrs) {
  return {std::move(name), true, false, std::move(addrs)};
}

// "Local Area Connection" counts as virtual because its lowercased name starts with "lo", and
// "Npcap Loopback Adapter" counts through the "loopback" part. "enp3s0" and "eth0" match neither
// list.
TEST(LanAddress, VirtualInterfaceNames) {
  for (const char* name : {"utun3", "awdl0", "llw0", "bridge100", "docker0", "br-1a2b", "vmnet8",
                           "vEthernet (Default Switch)", "Tailscale", "wg0", "lo", "Local Area Connection", "gif0",
                           "stf0", "anpi1", "vboxnet0", "virbr0", "zt7nnig26", "VirtualBox Host-Only Network",
                           "Npcap Loopback Adapter", "my-tailscale-if"})
    EXPECT_TRUE(isVirtualIfaceName(name)) << name;
  for (const char* name : {"Wi-Fi", "Ethernet", "en0", "eth0", "wlan0", "enp3s0"})
    EXPECT_FALSE(isVirtualIfaceName(name)) << name;
}

TEST(LanAddress, RanksPrivateRangesAndWifiAndSkipsWhatACameraCannotReach) {
  struct Case {
    const char* what;
    std::vector<NetInterface> ifaces;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"wifi 192.168 (125) beats ethernet 10.x (95)",
       {up("Ethernet", {v4(10, 0, 0, 5)}), up("Wi-Fi", {v4(192, 168, 1, 20)})}, "192.168.1.20"},
      {"10.x on wifi (105) beats 192.168 elsewhere (100)",
       {up("eth0", {v4(192, 168, 1, 9)}), up("wlan0", {v4(10, 1, 2, 3)})}, "10.1.2.3"},
      {"172.16/12 (60) beats public (10)", {up("eth0", {v4(8, 8, 8, 8), v4(172, 31, 0, 1)})}, "172.31.0.1"},
      {"172.32 is not private", {up("eth0", {v4(172, 32, 0, 1), v4(8, 8, 4, 4)})}, "172.32.0.1"},
      {"en1 is wired (+15)", {up("eth0", {v4(192, 168, 0, 2)}), up("en1", {v4(192, 168, 0, 3)})}, "192.168.0.3"},
      {"a tie keeps the first found", {up("eth0", {v4(10, 0, 0, 1), v4(10, 0, 0, 2)})}, "10.0.0.1"},
      {"IPv4-mapped IPv6 counts as IPv4", {up("eth0", {mapped(192, 168, 7, 7)})}, "192.168.7.7"},
      {"plain IPv6 never counts",
       {up("eth0", {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}})}, "127.0.0.1"},
      {"mesh VPN and link-local only",
       {up("eth0", {v4(100, 64, 0, 1), v4(100, 127, 255, 1), v4(169, 254, 3, 4)})}, "127.0.0.1"},
      {"100.128 is outside the mesh range", {up("eth0", {v4(100, 128, 0, 1)})}, "100.128.0.1"},
      {"virtual, down and loopback interfaces are never chosen",
       {up("vEthernet (Default Switch)", {v4(192, 168, 50, 1)}), up("Local Area Connection", {v4(192, 168, 2, 1)}),
        up("VirtualBox Host-Only Network", {v4(192, 168, 56, 1)}), {"Wi-Fi", false, false, {v4(192, 168, 1, 5)}},
        {"eth9", true, true, {v4(192, 168, 9, 9)}}, up("eth0", {v4(127, 0, 0, 1)})},
       "127.0.0.1"},
  };
  // Each case's description is printed with a failure, naming the case that broke.
  for (const Case& c : cases) EXPECT_EQ(chooseLanIPv4(c.ifaces), c.expected) << c.what;
}

TEST(LanAddress, DetectsADottedQuadOnThisMachine) {
  // Only the shape is checked, since the machine may have no qualifying address and return
  // 127.0.0.1.
  EXPECT_TRUE(std::regex_match(detectLanIPv4(), std::regex(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})")));
}

}  // namespace
}  // namespace zn
