// Winsock for the test servers and clients.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "support/TestSockets.h"

namespace velto::test::sockets {

namespace {

// Winsock needs one start per process before any socket; the HTTP library may not have done it yet.
void startWinsock() {
  // If WSAStartup fails, the exception leaves the flag unset, so the next socket tries the start
  // again.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    // Asks for Winsock version 2.2.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  });
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // All fields are in network byte order; the address is always 127.0.0.1.
  addr.sin_port = htons(static_cast<u_short>(port));
  return addr;
}

SOCKET newSocket() {
  startWinsock();
  // Not inherited: a program started meanwhile must not keep a test's connection open.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket: error " + std::to_string(::WSAGetLastError()));
  return s;
}

}  // namespace

TSocket listenOnLoopback(int& port) {
  // With port 0 Winsock picks a free port, and getsockname reads back the one bound.
  SOCKET s = newSocket();
  sockaddr_in addr = loopback(port);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The error is saved before closesocket, which may change it.
    const int error = ::WSAGetLastError();
    ::closesocket(s);
    throw std::runtime_error("cannot listen on 127.0.0.1: error " + std::to_string(error));
  }
  port = ntohs(addr.sin_port);
  return static_cast<TSocket>(s);
}

TSocket connectToLoopback(int port) {
  SOCKET s = newSocket();
  sockaddr_in addr = loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  return static_cast<TSocket>(s);
}

TSocket acceptConnection(TSocket listener) {
  SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  // Any accept failure, including no pending connection, gives kNoSocket.
  if (s == INVALID_SOCKET) return kNoSocket;
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  return static_cast<TSocket>(s);
}

std::ptrdiff_t sendSome(TSocket socket, std::string_view data) {
  // send takes an int length, so each call is capped at 1 << 20 bytes; for a 3 MiB view it sends
  // at most 1048576 bytes and returns that count, and the caller sends the rest.
  const int size = data.size() > 1 << 20 ? 1 << 20 : static_cast<int>(data.size());
  return ::send(static_cast<SOCKET>(socket), data.data(), size, 0);
}

std::ptrdiff_t receiveSome(TSocket socket, char* buffer, std::size_t size) {
  // The same cap of 1 << 20 bytes keeps the size within recv's int length.
  return ::recv(static_cast<SOCKET>(socket), buffer, size > 1 << 20 ? 1 << 20 : static_cast<int>(size), 0);
}

bool interrupted() {
  // The error value is per thread, so this must run right after the failed call, on the same
  // thread.
  const int error = ::WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

void shutdownSending(TSocket socket) { ::shutdown(static_cast<SOCKET>(socket), SD_SEND); }

void closeSocket(TSocket socket) {
  if (socket != kNoSocket) ::closesocket(static_cast<SOCKET>(socket));
}

// Each item maps to the WSAPOLLFD at the same index. A nonzero revents, including hang-up or
// error, counts as ready.
int waitReady(std::vector<TWaitItem>& items, int timeoutMs) {
  std::vector<WSAPOLLFD> fds;
  for (const auto& item : items) {
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(item.socket);
    p.events = item.forWriting ? POLLWRNORM : POLLRDNORM;
    fds.push_back(p);
  }
  const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  // An interruption counts as a timeout, but the ready flags are then left as they were.
  if (n < 0) return ::WSAGetLastError() == WSAEINTR ? 0 : -1;
  for (size_t i = 0; i < items.size(); ++i) items[i].ready = fds[i].revents != 0;
  return n;
}

}  // namespace velto::test::sockets
