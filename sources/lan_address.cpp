#include "sources/lan_address.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "sources/ascii_text.h"

namespace zn {
namespace {

using IPv4 = std::array<uint8_t, 4>;

// IPv6 addresses count only in the ::ffff:a.b.c.d mapped form, whose last four bytes are the IPv4
// address; any other length or prefix is rejected.
bool asIPv4(const std::vector<uint8_t>& ip, IPv4& out) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (ip.size() == 4) {
    std::copy(ip.begin(), ip.end(), out.begin());
    return true;
  }
  if (ip.size() == 16 && std::equal(ip.begin(), ip.begin() + 12, kMappedPrefix)) {
    std::copy(ip.begin() + 12, ip.end(), out.begin());
    return true;
  }
  return false;
}

// Loopback, link-local and the carrier-grade range that mesh VPNs use are never
// where a camera on the venue Wi-Fi finds the computer.
bool unreachableFromCamera(const IPv4& a) {
  return a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] == 100 && a[1] >= 64 && a[1] <= 127);
}

// 192.168/16 outranks 10/8, which outranks 172.16/12. Anything else, public addresses included,
// still scores 10, so it can win when nothing private exists.
int rangeScore(const IPv4& a) {
  if (a[0] == 192 && a[1] == 168) return 100;
  if (a[0] == 10) return 80;
  if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return 60;
  return 10;
}

// Names are compared lowercased, so "Wi-Fi" and "WLAN0" both earn 25.
int nameScore(std::string_view name) {
  const std::string n = lowerAscii(name);
  auto has = [&](std::string_view part) { return n.find(part) != std::string::npos; };
  if (n == "en0" || has("wi-fi") || has("wifi") || has("wlan")) return 25;
  if (n == "en1" || has("ethernet")) return 15;
  return 0;
}

std::string dotted(const IPv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// Bytes are copied in network order, so index 0 is the first dotted octet.
std::vector<uint8_t> ipBytes(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
    return {b, b + 4};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    const auto* b = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
    return {b, b + 16};
  }
  return {};
}

// getifaddrs lists one entry per (interface, address); grouped by name in the
// order of first appearance, which is the system's interface order.
std::vector<NetInterface> listInterfaces(const ifaddrs* list) {
  std::vector<NetInterface> out;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    auto found = std::find_if(out.begin(), out.end(), [&](const NetInterface& n) { return n.name == it->ifa_name; });
    if (found == out.end()) {
      // The up and loopback flags come from the first entry seen for a name.
      out.push_back({it->ifa_name, (it->ifa_flags & IFF_UP) != 0, (it->ifa_flags & IFF_LOOPBACK) != 0, {}});
      found = out.end() - 1;
    }
    if (it->ifa_addr) {
      auto ip = ipBytes(it->ifa_addr);
      if (!ip.empty()) found->addresses.push_back(std::move(ip));
    }
  }
  return out;
}

}  // namespace

bool isVirtualIfaceName(std::string_view name) {
  static constexpr std::array<std::string_view, 17> kPrefixes{
      "utun", "awdl", "llw", "bridge", "docker", "br-", "vmnet", "vethernet", "tailscale",
      "wg",   "lo",   "gif", "stf",    "anpi",   "vboxnet", "virbr", "zt"};
  static constexpr std::array<std::string_view, 3> kParts{"virtual", "loopback", "tailscale"};
  const std::string n = lowerAscii(name);
  for (auto p : kPrefixes)
    if (n.starts_with(p)) return true;
  for (auto p : kParts)
    if (n.find(p) != std::string::npos) return true;
  return false;
}

std::string chooseLanIPv4(const std::vector<NetInterface>& ifaces) {
  int bestScore = -1;
  IPv4 best{};
  for (const NetInterface& iface : ifaces) {
    if (!iface.up || iface.loopback || isVirtualIfaceName(iface.name)) continue;
    for (const auto& ip : iface.addresses) {
      IPv4 a;
      if (!asIPv4(ip, a) || unreachableFromCamera(a)) continue;
      const int score = rangeScore(a) + nameScore(iface.name);
      // The test is strictly greater, so on a tie the address listed first is kept. Every score is
      // at least 10, so the first qualifying address always beats the initial -1.
      if (score > bestScore) {
        bestScore = score;
        best = a;
      }
    }
  }
  return bestScore < 0 ? "127.0.0.1" : dotted(best);
}

std::string detectLanIPv4() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return "127.0.0.1";
  // listInterfaces copies names and bytes into its own vectors, so the list can be freed when this
  // returns.
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
  return chooseLanIPv4(listInterfaces(list.get()));
}

}  // namespace zn
