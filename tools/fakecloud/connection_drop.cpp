#include "tools/fakecloud/connection_drop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace zn::fake {
namespace {

int hexPort(std::string_view address) {  // "0100007F:1F90"
  const size_t colon = address.find(':');
  int port = -1;
  if (colon == std::string_view::npos) return -1;
  std::from_chars(address.data() + colon + 1, address.data() + address.size(), port, 16);
  return port;
}

// The request's connection is known to its handler only by its two ports, and the descriptor
// belongs to httplib. The kernel's TCP table names the socket with those ports; the process's
// descriptor list then names the descriptor. Both are read by path, so no other thread's
// descriptors are touched. The client side of a connection in this process lists the same
// ports the other way round and does not match.
std::optional<std::string> socketLink(int localPort, int remotePort) {
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (hexPort(local) == localPort && hexPort(remote) == remotePort) return "socket:[" + inode + "]";
  }
  return std::nullopt;
}

int findDescriptor(const std::string& link) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code readError;
    if (std::filesystem::read_symlink(entry.path(), readError).string() != link || readError) continue;
    const std::string name = entry.path().filename().string();
    int fd = -1;
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (err == std::errc() && end == name.data() + name.size()) return fd;
  }
  return -1;
}

}  // namespace

Status dropConnection(const httplib::Request& req) {
  const auto link = socketLink(req.local_port, req.remote_port);
  const int fd = link ? findDescriptor(*link) : -1;
  if (fd < 0) return Error{"the request's connection was not found"};
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return Error{std::strerror(errno)};
  // dup3 closes the socket and reuses its number in one step: no other thread can be handed
  // that number in between, and httplib's later send and close fail or act on /dev/null.
  const int r = ::dup3(devNull, fd, O_CLOEXEC);
  const int err = errno;
  ::close(devNull);
  if (r < 0) return Error{std::strerror(err)};
  return {};
}

}  // namespace zn::fake
