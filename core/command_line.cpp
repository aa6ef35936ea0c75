/*
 * Parses the engine's arguments against one static option table. Each row holds a name, a kind,
 * help text, a setter for the matching field and the default shown in the usage. parseCommandLine
 * starts from the build's default origins and manifest URL, looks each name up and passes the
 * value to that row's setter. usageSummary walks the same table, so adding a row adds both the
 * option and its help line. Help ends parsing with status 0 and bad input with status 2.
 */
#include "core/command_line.h"

#include <charconv>
#include <functional>
#include <string_view>

#include "core/build_info.h"

namespace zn {
namespace {

enum class Kind { Text, Integer, Boolean };

// Only the setter that matches kind is filled; the other two stay empty and are never called,
// since the parser chooses the setter by kind.
struct OptionSpec {
  std::string_view name;
  Kind kind;
  std::string_view help;
  std::function<void(CommandLineOptions&, const std::string&)> setText;
  std::function<void(CommandLineOptions&, int64_t)> setInt;
  std::function<void(CommandLineOptions&, bool)> setBool;
  std::string defaultText;  // shown in the usage when not empty
};

// Built once on first use, and its row order is the order of the usage lines. The "2125" text is
// only displayed, so it must be kept equal to the default in CommandLineOptions by hand.
const std::vector<OptionSpec>& optionTable() {
  static const std::vector<OptionSpec> table = {
      {"data-dir", Kind::Text, "Custom data directory",
       [](CommandLineOptions& o, const std::string& v) { o.dataDir = v; }, {}, {}, ""},
      {"ftp-port", Kind::Integer, "Local Camera Wi-Fi FTP port", {},
       [](CommandLineOptions& o, int64_t v) { o.ftpPort = v; }, {}, "2125"},
      {"gallery-origin", Kind::Text, "Zentalo Gallery Origin",
       [](CommandLineOptions& o, const std::string& v) { o.galleryOrigin = v; }, {}, {},
       "\"" + std::string(kDefaultGalleryOrigin) + "\""},
      {"headless", Kind::Boolean, "CI headless test mode", {}, {},
       [](CommandLineOptions& o, bool v) { o.headless = v; }, ""},
      {"no-window", Kind::Boolean, "Embedded inside native WKWebView", {}, {},
       [](CommandLineOptions& o, bool v) { o.noWindow = v; }, ""},
      {"parent-pid", Kind::Integer, "Exit when parent PID terminates", {},
       [](CommandLineOptions& o, int64_t v) { o.parentPid = v; }, {}, ""},
      {"port", Kind::Integer, "Local UI HTTP port (0 = preferred 38421 / auto)", {},
       [](CommandLineOptions& o, int64_t v) { o.port = v; }, {}, ""},
      {"qr-origin", Kind::Text, "Zentalo QR Live Origin",
       [](CommandLineOptions& o, const std::string& v) { o.qrOrigin = v; }, {}, {},
       "\"" + std::string(kDefaultQrOrigin) + "\""},
      {"token", Kind::Text, "Optional fixed token for sandbox tests",
       [](CommandLineOptions& o, const std::string& v) { o.token = v; }, {}, {}, ""},
      {"update-manifest", Kind::Text, "Auto-Update Manifest URL",
       [](CommandLineOptions& o, const std::string& v) { o.updateManifest = v; }, {}, {},
       "\"" + std::string(kDefaultUpdateManifestURL) + "\""},
  };
  return table;
}

const OptionSpec* findOption(std::string_view name) {
  for (const auto& option : optionTable())
    if (option.name == name) return &option;
  return nullptr;
}

std::optional<bool> parseBool(std::string_view v) {
  // Any other spelling, including "yes" or an empty value after "=", returns nothing and is
  // reported as an invalid boolean.
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

std::optional<int64_t> parseInt(std::string_view v) {
  // One leading plus is dropped because from_chars rejects it, so "+42" gives 42. "-1" parses as a
  // negative number, and "++1" still fails.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int64_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The empty check rejects both "" and "+", and the end check rejects trailing text: "1.5" stops
  // at "." and fails. An overflowing number fails through ec.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

// Keeps the options parsed so far, sets status 2 and follows the reason with the full usage.
ParsedCommandLine fail(ParsedCommandLine parsed, const std::string& why) {
  parsed.exitStatus = 2;
  parsed.message = why + "\n" + usageSummary();
  return parsed;
}

}  // namespace

std::string usageSummary() {
  std::string out = "Usage of zentalo-engine:\n";
  for (const auto& option : optionTable()) {
    out += "  -" + std::string(option.name);
    if (option.kind == Kind::Text) out += " string";
    if (option.kind == Kind::Integer) out += " int";
    out += "\n    \t" + std::string(option.help);
    if (!option.defaultText.empty()) out += " (default " + option.defaultText + ")";
    out += "\n";
  }
  return out;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  parsed.options.galleryOrigin = std::string(kDefaultGalleryOrigin);
  parsed.options.qrOrigin = std::string(kDefaultQrOrigin);
  parsed.options.updateManifest = std::string(kDefaultUpdateManifestURL);

  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" or any argument without a leading dash stops parsing and leaves the rest unread,
    // so "stray -port 8" keeps port at 0.
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends parsing
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends parsing
    std::string_view body = arg.substr(dashes);
    // "---port=1" leaves the body "-port=1", and "-=1" leaves "=1"; both are syntax errors.
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail(parsed, "bad flag syntax: " + args[i]);

    std::string_view name = body;
    std::optional<std::string> value;
    // Only the first "=" splits, so "-token=a=b" stores "a=b". "-token=" stores an empty value
    // instead of taking the next argument.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    // Help wins even after other options were read. It is tested before the lookup because h and
    // help are not table rows.
    if (name == "h" || name == "help") {
      parsed.exitStatus = 0;
      parsed.message = usageSummary();
      return parsed;
    }
    const OptionSpec* option = findOption(name);
    if (!option) return fail(parsed, "flag provided but not defined: -" + std::string(name));

    if (option->kind == Kind::Boolean) {
      // A bare boolean means true and never consumes the next argument. b can be empty only when a
      // value was given, so the message may read *value.
      auto b = value ? parseBool(*value) : std::optional<bool>(true);
      if (!b) return fail(parsed, "invalid boolean value \"" + *value + "\" for -" + std::string(name));
      option->setBool(parsed.options, *b);
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail(parsed, "flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like, so "-token -looks-like-flag" stores
      // that text as the token.
      value = args[++i];
    }
    if (option->kind == Kind::Text) {
      option->setText(parsed.options, *value);
    } else {
      auto n = parseInt(*value);
      if (!n) return fail(parsed, "invalid value \"" + *value + "\" for flag -" + std::string(name));
      option->setInt(parsed.options, *n);
    }
  }
  return parsed;
}

}  // namespace zn
