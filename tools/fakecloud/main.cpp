// zentalo-fakecloud: the cloud stand-in as a program, for running the engine against it.
// Prints one ready line on standard output once it listens; everything else goes to
// standard error. Ends on SIGINT or SIGTERM.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fakecloud/control_server.h"
#include "tools/fakecloud/fake_cloud.h"

namespace {

// Settings from the command line; an empty loginId or password leaves the account value FakeCloud
// already has, because configure only copies non-empty ones.
struct Options {
  int port = 0;
  std::string store = "fakecloud-store";
  std::string loginId;
  std::string password;
  std::string updatesDir;
  bool requireAuth = true;
  bool control = false;
};

constexpr const char* kUsage =
    "Usage of zentalo-fakecloud:\n"
    "  -port int        port on 127.0.0.1 (0 = any free port)\n"
    "  -store string    folder that uploaded photos land in (default \"fakecloud-store\")\n"
    "  -login string    login ID of the test account (default \"studio@example.com\")\n"
    "  -password string password of the test account (default: a new random one per start)\n"
    "  -updates string  folder served under /download/files/ (its latest.json is the manifest)\n"
    "  -no-auth         answer status, albums and uploads without credentials\n"
    "  -control         also serve the test control routes on another free port, announced\n"
    "                   as \"ZN_FAKECLOUD_CONTROL <origin>\" before the ready line\n";

// Outcome of parse: when exitStatus is set, main prints message (to standard output for 0, to
// standard error otherwise) and returns that status without starting anything.
struct Parsed {
  Options options;
  std::optional<int> exitStatus;  // set when the program must end at once
  std::string message;
};

// Takes p by value so the options parsed so far come back unchanged; status 2 marks a usage error,
// and the usage text follows the reason.
Parsed fail(Parsed p, const std::string& why) {
  p.exitStatus = 2;
  p.message = why + "\n" + kUsage;
  return p;
}

// Flags as the engine takes them: one or two dashes, the value after "=" or as the next argument.
Parsed parse(const std::vector<std::string>& args) {
  Parsed p;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" or any argument without a leading dash is refused, so positional arguments are
    // never accepted.
    if (arg.size() < 2 || arg[0] != '-') return fail(p, "unexpected argument: " + args[i]);
    // Example: "--port=8080" becomes "port=8080", which splits into name "port" and value "8080";
    // "-port 8080" instead takes its value from the next argument below.
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    std::string name(arg.substr(0, arg.find('=')));
    std::optional<std::string> value;
    if (auto eq = arg.find('='); eq != std::string_view::npos) value = std::string(arg.substr(eq + 1));
    if (name == "h" || name == "help") {
      p.exitStatus = 0;
      p.message = kUsage;
      return p;
    }
    if (name == "control") {
      // Boolean flags never consume the next argument: "-control" and "-control=true" turn it on,
      // and only "-control=false" turns it off.
      p.options.control = !value || *value != "false";
      continue;
    }
    if (name == "no-auth") {
      // "-no-auth" alone turns checks off, "-no-auth=false" keeps them, and any other explicit
      // value also turns them off.
      p.options.requireAuth = value && *value == "false";
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail(p, "flag needs an argument: -" + name);
      // The next argument is taken even when it starts with a dash, so "-login -port" sets the
      // login to "-port".
      value = args[++i];
    }
    if (name == "port") {
      auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), p.options.port);
      // from_chars must consume the whole text, so "80x" is refused, as are "-1" and "70000"; 0
      // asks for any free port.
      if (ec != std::errc() || end != value->data() + value->size() || p.options.port < 0 || p.options.port > 65535)
        return fail(p, "invalid value \"" + *value + "\" for flag -port");
    } else if (name == "store") {
      p.options.store = *value;
    } else if (name == "login") {
      p.options.loginId = *value;
    } else if (name == "password") {
      p.options.password = *value;
    } else if (name == "updates") {
      p.options.updatesDir = *value;
    } else {
      return fail(p, "flag provided but not defined: -" + name);
    }
  }
  return p;
}

void logLine(const std::string& line) {
  // Also handed to FakeCloud as its log sink; the flush makes each line visible on standard error
  // as it happens.
  std::fprintf(stderr, "fakecloud: %s\n", line.c_str());
  std::fflush(stderr);
}

// Starts from the account FakeCloud already holds and overrides only the fields given on the
// command line, so the defaults survive when those flags are absent.
void configure(zn::fake::FakeCloud& cloud, const Options& o) {
  cloud.setLog(logLine);
  cloud.requireAuth(o.requireAuth);
  zn::fake::TestAccount account = cloud.account();
  if (!o.loginId.empty()) account.loginId = o.loginId;
  if (!o.password.empty()) account.password = o.password;
  cloud.setAccount(account);
  if (!o.updatesDir.empty()) cloud.serveUpdatesFrom(o.updatesDir);
}

}  // namespace

int main(int argc, char** argv) {
  Parsed parsed = parse(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.exitStatus) {
    std::fputs(parsed.message.c_str(), *parsed.exitStatus == 0 ? stdout : stderr);
    return *parsed.exitStatus;
  }
  const Options& o = parsed.options;

  // Blocked before any thread starts, so only sigwait below ever sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a peer that closed its connection would otherwise end the process; with SIGPIPE
  // ignored, such a write fails instead.
  signal(SIGPIPE, SIG_IGN);

  zn::fake::FakeCloud cloud(o.store);
  configure(cloud, o);
  // A negative return from start means nothing is listening; exit status 1 keeps this apart from
  // usage errors, which return 2.
  if (cloud.start(o.port) < 0) return 1;

  // Built in every case, so the shutdown below calls stop on it whether or not start ran.
  zn::fake::ControlServer control(cloud);
  if (o.control) {
    const std::string controlOrigin = control.start();
    if (controlOrigin.empty()) {
      logLine("cannot listen for the control routes");
      return 1;
    }
    // Printed before the ready line, so a reader waiting for ZN_FAKECLOUD_READY already has the
    // control origin; the flush after the ready line sends both.
    std::printf("ZN_FAKECLOUD_CONTROL %s\n", controlOrigin.c_str());
  }

  // The account comes first: whoever reads the ready line can count on it being logged.
  const zn::fake::TestAccount account = cloud.account();
  logLine("listening at " + cloud.origin() + "; photos land in " + cloud.storeDir());
  logLine("test account: login " + account.loginId + " password " + account.password);
  logLine(o.requireAuth ? "status, albums and uploads need a sign-in (pairing, magic link or password)"
                        : "credentials are not checked (-no-auth)");
  std::printf("ZN_FAKECLOUD_READY %s\n", cloud.origin().c_str());
  // The flush makes the ready line visible at once even when standard output is a pipe and
  // therefore fully buffered.
  std::fflush(stdout);

  int received = 0;
  // Blocks the main thread until SIGINT or SIGTERM arrives; received is not inspected, so both
  // signals stop the program the same way.
  sigwait(&stopSignals, &received);
  logLine("stopping");
  // The control server, which was built on cloud, is stopped before cloud itself.
  control.stop();
  cloud.stop();
  return 0;
}
