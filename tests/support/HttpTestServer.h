#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tests: it records every request as it arrived (method,
// target, each header in order, the body and, for multipart/form-data, each part with its own headers)
// and answers 200, answers 500, accepts and never answers, or answers each request as a rule of the test
// says, at once or after a delay the test gives.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velto::test {

struct THttpHeader {
  std::string name;
  std::string value;
};

// Value of the first header called `name` (case-insensitive); empty when there is none.
std::string headerValue(const std::vector<THttpHeader>& headers, std::string_view name);
// How many headers are called `name` (case-insensitive).
size_t headerCount(const std::vector<THttpHeader>& headers, std::string_view name);

struct THttpPart {
  std::vector<THttpHeader> headers;  // the part's own headers, in order
  std::string name;                  // the name parameter of its Content-Disposition
  std::string content;               // the raw bytes between its headers and the next boundary
  std::string header(std::string_view headerName) const { return headerValue(headers, headerName); }
};

struct THttpRequest {
  std::string method;
  std::string target;   // as on the request line: a path, or an absolute URL when sent to a proxy
  std::string version;  // "HTTP/1.1"
  std::vector<THttpHeader> headers;
  std::string body;              // with any chunked framing removed
  bool chunked = false;          // the body came with Transfer-Encoding: chunked
  std::vector<THttpPart> parts;  // filled when the body is multipart/form-data
  std::string header(std::string_view name) const { return headerValue(headers, name); }
  bool hasHeader(std::string_view name) const { return headerCount(headers, name) > 0; }
};

class THttpTestServer {
 public:
  enum class TMode {
    Answer200,    // "200 OK" with a short text body, then the connection is closed
    Answer500,    // "500 Internal Server Error", then the connection is closed
    NeverAnswer,  // the request is read and recorded, the connection held open until the server stops
  };

  // Listens on 127.0.0.1 at a free port, or at `port` (a server back where an earlier one stopped), before
  // returning, so port() is usable at once.
  explicit THttpTestServer(TMode mode = TMode::Answer200, int port = 0);
  ~THttpTestServer();
  THttpTestServer(const THttpTestServer&) = delete;
  THttpTestServer& operator=(const THttpTestServer&) = delete;

  int port() const { return FPort; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;

  void setMode(TMode mode);
  // From now on each complete request is answered with the status `rule` gives for it ("<status> Status",
  // then the connection is closed), whatever the mode; an empty rule gives the mode back its say.
  void setAnswerRule(std::function<int(const THttpRequest&)> rule);

  // From now on each complete request is recorded when it arrives but answered only after the delay `rule`
  // gives for it (zero: at once); a client that gives up meanwhile gets no answer. An empty rule answers at
  // once again.
  void setAnswerDelay(std::function<std::chrono::milliseconds(const THttpRequest&)> rule);

  // Every complete request so far, in arrival order.
  std::vector<THttpRequest> requests() const;
  // Connections accepted so far, also those that never sent a complete request.
  size_t connections() const;
  // Waits until at least `count` complete requests arrived; false when `timeout` passes first. The default
  // only catches a hang: on a loaded machine a request may take many seconds to come.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  // Stops listening, closes every connection and ends the server thread; the destructor calls it too.
  void stop();

 private:
  struct TConnection;
  void run();
  void handle(TConnection& conn);

  std::intptr_t FListener = -1;
  // stop() sends a byte from one end of a connection to the other, which the server thread waits on.
  std::intptr_t FWakeSender = -1;
  std::intptr_t FWakeReceiver = -1;
  int FPort = 0;
  std::thread FThread;
  mutable std::mutex FMutex;
  mutable std::condition_variable FArrived;
  TMode FMode;
  std::function<int(const THttpRequest&)> FAnswerRule;
  std::function<std::chrono::milliseconds(const THttpRequest&)> FAnswerDelay;
  std::vector<THttpRequest> FRequests;
  size_t FConnections = 0;
  bool FStopped = false;
};

// Sends `request` as it stands to 127.0.0.1:`port` and returns everything the peer answers until it closes
// the connection (or `timeout` passes). For talking to a proxy or a server below the level of an HTTP client.
std::string exchangeRaw(int port, std::string_view request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Decodes quoted-printable text (soft line breaks removed, "=XX" turned back into bytes).
std::string decodeQuotedPrintable(std::string_view text);

}  // namespace velto::test
