#pragma once
// Device pairing: the engine asks the cloud for a pairing, the studio approves it
// in the browser, and a poll of the cloud then hands over this device's bridge key.
// The magic link opens its pairing through the same pieces.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/route_table.h"
#include "cloud/cloud_request.h"

namespace zn {

class Engine;

// Pair tokens that the cloud issues begin with this; every other pair key is a
// plain pairing code. Must agree with the cloud service.
inline constexpr std::string_view kPairTokenPrefix = "zp_";

// A wake-up nonce is good for this long after its pairing was opened.
inline constexpr std::chrono::minutes kPairingWakeupLifetime{10};

bool isPairToken(std::string_view pairKey);

// "Zentalo Desktop v<version> (<os>/<arch>)", the name the studio sees for this device.
std::string pairingDeviceName();

// The pair-init request; it carries no credentials.
CloudCall pairInitCall();

// What a pair-init answer hands out; members that are not strings count as empty.
struct PairGrant {
  std::string pairKey;  // pairToken when not empty, else code
  std::string deviceSecret;
};
PairGrant pairGrantOf(const nlohmann::json& answer);

// Replaces the pending pairing with a fresh one for grant and returns its
// wake-up nonce with the local server's port, for the cloud's sign-in page.
struct OpenedPairing {
  std::string wakeupNonce;
  int64_t localPort = 0;
};
OpenedPairing openPendingPairing(Engine& engine, const PairGrant& grant);

// The query of the cloud's sign-in page: the pair key, the wake-up address when
// the port can carry one, then the page's own options that the cloud knows.
std::string signInQuery(const std::string& pairKey, const OpenedPairing& opened, const nlohmann::json& request);

void handlePairInit(Engine& engine, const ApiRequest& req, httplib::Response& res);
void handlePairPoll(Engine& engine, const ApiRequest& req, httplib::Response& res);
// Unguarded: the cloud's sign-in page calls it from another origin; the one-time
// nonce is its only credential.
void handleAuthWakeup(Engine& engine, const ApiRequest& req, httplib::Response& res);

}  // namespace zn
