#pragma once
// Small text helpers of the stand-in: secrets, digests, escaping, cookies.
#include <string>
#include <string_view>

namespace zn::fake {

// n random bytes as 2n lower-case hex digits, from the operating system's secure source.
std::string randomHex(size_t n);
// A pairing code a person can read out: upper-case letters and digits without look-alikes.
std::string randomCode(size_t n);
std::string sha256Hex(std::string_view bytes);

std::string toLower(std::string_view s);
std::string trim(std::string_view s);
// Lower-case ASCII letters and digits joined by single "-"; empty when nothing is left.
std::string slugify(std::string_view title);

std::string htmlEscape(std::string_view s);
// Escapes a value as a URL query component ("+" for a space, %XX for other reserved bytes).
std::string queryEscape(std::string_view s);
// The first value of key in a raw query string, decoded as a form would be ("+" is a space).
// httplib's own parameters keep "+" as it is, which would garble the engine's escaping.
std::string queryValue(std::string_view rawQuery, std::string_view key);
// The value of cookie `name` in a Cookie header; empty when absent.
std::string cookieValue(std::string_view cookieHeader, std::string_view name);
// Today's date in UTC as YYYY-MM-DD.
std::string todayUtc();

}  // namespace zn::fake
