// POSIX sockets for the test servers and clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/TestSockets.h"

namespace velto::test::sockets {

namespace {
// All fields are in network byte order; the address is always 127.0.0.1.
sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}
}  // namespace

// With port 0 the kernel picks a free port, and getsockname reads back the one bound.
TSocket listenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr = loopback(port);
  socklen_t len = sizeof addr;
  // A port given again after a server on it stopped: its closed connections may still linger there.
  const int reutilizar = 1;
  if (port != 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reutilizar, sizeof reutilizar);
  // The checks run in order and stop at the first failure; the backlog is 64 pending connections.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved before close, which may change it.
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(error));
  }
  port = ntohs(addr.sin_port);
  return fd;
}

TSocket connectToLoopback(int port) {
  // Close-on-exec, so a child started through posix_spawn does not keep a test's connection open.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  return fd;
}

TSocket acceptConnection(TSocket listener) {
  // accept4 makes the new socket non-blocking in the same call. Every failure, including no
  // pending connection, gives kNoSocket.
  int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

std::ptrdiff_t sendSome(TSocket socket, std::string_view data) {
  // MSG_NOSIGNAL makes a send to a peer that has left return -1 with EPIPE instead of raising
  // SIGPIPE.
  return ::send(static_cast<int>(socket), data.data(), data.size(), MSG_NOSIGNAL);
}

std::ptrdiff_t receiveSome(TSocket socket, char* buffer, std::size_t size) {
  return ::recv(static_cast<int>(socket), buffer, size, 0);
}

// Reads errno, so it must be called right after the failed call, on the same thread.
bool interrupted() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

void shutdownSending(TSocket socket) { ::shutdown(static_cast<int>(socket), SHUT_WR); }

void closeSocket(TSocket socket) {
  if (socket != kNoSocket) ::close(static_cast<int>(socket));
}

// Each item maps to the pollfd at the same index. A nonzero revents counts as ready, so POLLHUP,
// POLLERR or POLLNVAL mark an item ready too. poll ignores a negative descriptor such as
// kNoSocket.
int waitReady(std::vector<TWaitItem>& items, int timeoutMs) {
  std::vector<pollfd> fds;
  for (const auto& item : items)
    fds.push_back({static_cast<int>(item.socket), static_cast<short>(item.forWriting ? POLLOUT : POLLIN), 0});
  const int n = ::poll(fds.data(), fds.size(), timeoutMs);
  // An interruption counts as a timeout, but the ready flags are then left as they were.
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (size_t i = 0; i < items.size(); ++i) items[i].ready = fds[i].revents != 0;
  return n;
}

}  // namespace velto::test::sockets
