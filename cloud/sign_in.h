#pragma once
// Signing the studio in by a mailed link or by password, and signing out.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "api/route_table.h"
#include "cloud/http_client.h"

namespace zn {

class Engine;

inline constexpr std::string_view kSessionCookieName = "zn_dg_session";

// "zn_dg_session=<value>" from the first Set-Cookie header that sets that cookie
// (the name compared exactly, the value unquoted as cookie parsers do); empty when
// none does or its value is not a valid cookie value.
std::string sessionCookieFrom(const std::vector<HttpHeader>& headers);

// The user's display name, else the studio's slug, else "Zentalo".
std::string studioNameOf(const nlohmann::json& loginAnswer);

// Lower case, then white space trimmed at both ends.
std::string normaliseEmail(const std::string& email);

void handleMagicLink(Engine& engine, const ApiRequest& req, httplib::Response& res);
void handleLogin(Engine& engine, const ApiRequest& req, httplib::Response& res);
void handleLogout(Engine& engine, const ApiRequest& req, httplib::Response& res);

}  // namespace zn
