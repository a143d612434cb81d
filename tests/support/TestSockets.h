#pragma once
// The socket calls of the test servers and clients, for POSIX sockets and Winsock alike: only these
// differ between the systems (TestSocketsLinux.cpp, TestSocketsWindows.cpp); the logic that uses them
// is written once.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velto::test::sockets {

// A descriptor on Linux, a SOCKET on Windows.
using TSocket = std::intptr_t;
constexpr TSocket kNoSocket = -1;

// A listening TCP socket on 127.0.0.1 at `port`, or at a free port when `port` is 0, which then goes into
// `port`; throws when it cannot.
TSocket listenOnLoopback(int& port);
// A connected TCP socket to 127.0.0.1:`port`, blocking; throws when the connection is refused.
TSocket connectToLoopback(int port);
// The next connection waiting on `listener`, non-blocking; kNoSocket when none can be taken.
TSocket acceptConnection(TSocket listener);

// One send or receive call: the bytes moved, 0 when the peer closed (receive), -1 on failure, when
// `interrupted()` tells a failure that only means "try again".
std::ptrdiff_t sendSome(TSocket socket, std::string_view data);
std::ptrdiff_t receiveSome(TSocket socket, char* buffer, std::size_t size);
bool interrupted();

// No more bytes go out; the peer reads the end of the stream.
void shutdownSending(TSocket socket);
void closeSocket(TSocket socket);

struct TWaitItem {
  TSocket socket = kNoSocket;
  bool forWriting = false;  // waits until it can send; otherwise until it can receive (or the peer left)
  bool ready = false;       // set by waitReady
};
// Waits up to `timeoutMs` (-1: without bound) until one of `items` is ready; how many are, 0 on timeout
// or an interruption, -1 on failure.
int waitReady(std::vector<TWaitItem>& items, int timeoutMs);

}  // namespace velto::test::sockets
