#pragma once
// The computer's address on the venue network, which the user types into the
// camera and which passive mode falls back to.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zn {

// One network interface as the system lists it.
struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<std::vector<uint8_t>> addresses;  // raw IP bytes: 4 (IPv4) or 16 (IPv6)
};

// Names of tunnels, container bridges, hypervisor switches and loopbacks: a
// camera can never reach the computer through them.
bool isVirtualIfaceName(std::string_view name);

// The best-ranked IPv4 address among ifaces (in their listed order): private
// ranges first, Wi-Fi before wired; "127.0.0.1" when none qualifies.
std::string chooseLanIPv4(const std::vector<NetInterface>& ifaces);

// chooseLanIPv4 over the system's interfaces. Keeps no state; safe from any thread.
std::string detectLanIPv4();

}  // namespace zn
