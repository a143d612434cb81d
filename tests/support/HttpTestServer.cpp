/*
 * Runs a loopback HTTP server on its own thread. The constructor listens and opens a wake-up
 * connection to itself; then run() waits on the wake line, the listener and every open connection
 * at once. Each arrival of bytes is appended to that connection's buffer, and handle() reparses
 * the whole buffer until the headers and a full body (by Content-Length or chunked) are present.
 * It then records the request under FMutex, wakes waitForRequests() through FArrived, and either
 * answers at once, stores an answer for run() to send when it falls due, or holds the connection.
 * stop() writes a byte on the wake line and joins the thread before closing the sockets.
 */
#include "support/HttpTestServer.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <utility>

#include "support/TestSockets.h"

namespace velto::test {

using sockets::TSocket;

namespace {

// A request larger than this is a fault of the sender; the connection is dropped.
constexpr size_t kMaxRequest = 16 * 1024 * 1024;

// Strings of different sizes never match; the cast to unsigned char keeps tolower defined for
// bytes above 127.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only spaces and tabs are cut, so a stray CR stays in the text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Header lines ("Name: value" separated by CRLF) into a list, in order.
std::vector<THttpHeader> parseHeaderLines(std::string_view block) {
  // Splits at the first colon, so "Host: a:80" gives the value "a:80"; lines without a colon are
  // skipped, and the last line needs no CRLF.
  std::vector<THttpHeader> headers;
  while (!block.empty()) {
    size_t end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return headers;
}

// A parameter of a header value such as `multipart/form-data; boundary=xyz` or `form-data; name="a"`.
std::string headerParameter(std::string_view value, std::string_view parameter) {
  // Only text after a ';' is searched, so the leading token never matches; with `form-data;
  // name="a"; filename="b"` and "name", the key "filename" fails the whole-key compare and the
  // result is "a".
  size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view rest = trim(value.substr(pos));
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    if (!equalsIgnoreCase(trim(rest.substr(0, eq)), parameter)) continue;
    std::string_view v = trim(rest.substr(eq + 1));
    if (!v.empty() && v.front() == '"') {
      size_t close = v.find('"', 1);
      return std::string(v.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return std::string(v.substr(0, v.find(';')));
  }
  return {};
}

// A part runs from just after "--boundary\r\n" to just before "\r\n--boundary"; any malformed step
// stops the loop and keeps the parts found so far.
std::vector<THttpPart> parseMultipart(const std::string& body, const std::string& boundary) {
  std::vector<THttpPart> parts;
  const std::string delimiter = "--" + boundary;
  size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) break;  // closing delimiter
    // After the opening delimiter, anything other than CRLF ends parsing.
    if (body.compare(pos, 2, "\r\n") != 0) break;
    pos += 2;
    size_t next = body.find("\r\n" + delimiter, pos);
    if (next == std::string::npos) break;
    std::string_view raw(body.data() + pos, next - pos);
    THttpPart part;
    size_t headerEnd = raw.find("\r\n\r\n");
    // A part with no blank line is all headers, and its content stays empty.
    if (headerEnd == std::string_view::npos) {
      part.headers = parseHeaderLines(raw);
    } else {
      part.headers = parseHeaderLines(raw.substr(0, headerEnd));
      part.content = std::string(raw.substr(headerEnd + 4));
    }
    part.name = headerParameter(headerValue(part.headers, "Content-Disposition"), "name");
    parts.push_back(std::move(part));
    // Skips only the CRLF, so the next round starts on the delimiter itself.
    pos = next + 2;
  }
  return parts;
}

// Removes chunked framing from `data`; nullopt while the last chunk has not arrived.
std::optional<std::string> dechunk(std::string_view data) {
  std::string body;
  size_t pos = 0;
  for (;;) {
    size_t lineEnd = data.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::string sizeText(data.substr(pos, lineEnd - pos));
    size_t size = std::stoul(sizeText, nullptr, 16);  // chunk extensions after ';' stop the parse
    pos = lineEnd + 2;
    if (size == 0) {
      // Trailers, if any, end with an empty line.
      size_t end = data.find("\r\n", pos);
      // Skips trailer lines up to the first empty one.
      while (end != std::string_view::npos && end != pos) {
        pos = end + 2;
        end = data.find("\r\n", pos);
      }
      if (end == std::string_view::npos) return std::nullopt;
      return body;
    }
    // The chunk and its CRLF must both have arrived; otherwise nullopt makes handle() try again
    // with more bytes.
    if (data.size() < pos + size + 2) return std::nullopt;
    body.append(data.substr(pos, size));
    pos += size + 2;
  }
}

// Loops over partial sends; on the condition sockets::interrupted() reports, it waits up to 5000
// ms for the socket before going on; any other failure or a timeout ends the send silently, unsent
// bytes lost.
void sendAll(TSocket socket, std::string_view data) {
  while (!data.empty()) {
    std::ptrdiff_t n = sockets::sendSome(socket, data);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && sockets::interrupted()) {
      std::vector<sockets::TWaitItem> item{{socket, true}};
      if (sockets::waitReady(item, 5000) <= 0) return;
    } else {
      return;
    }
  }
}

}  // namespace

// Returns the first match; a missing header and an empty value both give "".
std::string headerValue(const std::vector<THttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (equalsIgnoreCase(h.name, name)) return h.value;
  return {};
}

size_t headerCount(const std::vector<THttpHeader>& headers, std::string_view name) {
  return static_cast<size_t>(std::count_if(headers.begin(), headers.end(),
                                           [&](const THttpHeader& h) { return equalsIgnoreCase(h.name, name); }));
}

// The deadline covers the whole exchange, not each read; reading ends when the peer closes
// (receive gives 0), on an error, or when the deadline passes.
std::string exchangeRaw(int port, std::string_view request, std::chrono::milliseconds timeout) {
  TSocket socket = sockets::connectToLoopback(port);
  sendAll(socket, request);
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::vector<sockets::TWaitItem> item{{socket}};
    if (left.count() <= 0 || sockets::waitReady(item, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    std::ptrdiff_t n = sockets::receiveSome(socket, buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  sockets::closeSocket(socket);
  return answer;
}

// "caf=C3=A9=\r\nx" gives "caf", the bytes C3 and A9, then "x"; an '=' followed by neither CRLF
// nor two hex digits is kept as it stands.
std::string decodeQuotedPrintable(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
    } else if (text.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

// State of one accepted connection, owned only by the server thread, so it needs no lock.
struct THttpTestServer::TConnection {
  TSocket socket = sockets::kNoSocket;
  std::string data;
  // At most one "100 Continue" is sent per connection.
  bool continueSent = false;
  bool recorded = false;  // the request is complete and kept; the connection waits for the end
  bool closing = false;   // answered or dropped: closed after this round
  std::string answer;     // a delayed answer, sent at answerAt
  // Set only when a delay was asked for; run() shortens its wait so it wakes when this falls due.
  std::optional<std::chrono::steady_clock::time_point> answerAt;
};

THttpTestServer::THttpTestServer(TMode mode, int port) : FPort(port), FMode(mode) {
  FListener = sockets::listenOnLoopback(FPort);
  // The wake-up line of stop() is a connection to itself, the one kind of descriptor that both systems
  // can wait for beside the others.
  try {
    FWakeSender = sockets::connectToLoopback(FPort);
    FWakeReceiver = sockets::acceptConnection(FListener);
    if (FWakeReceiver == sockets::kNoSocket) throw std::runtime_error("cannot accept on 127.0.0.1");
  } catch (...) {
    sockets::closeSocket(FWakeSender);
    sockets::closeSocket(FListener);
    throw;
  }
  // Started last, so run() finds the listener and wake sockets already open.
  FThread = std::thread([this] { run(); });
}

THttpTestServer::~THttpTestServer() { stop(); }

std::string THttpTestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + std::string(path);
}

void THttpTestServer::setMode(TMode mode) {
  std::lock_guard lock(FMutex);
  FMode = mode;
}

void THttpTestServer::setAnswerRule(std::function<int(const THttpRequest&)> rule) {
  std::lock_guard lock(FMutex);
  FAnswerRule = std::move(rule);
}

void THttpTestServer::setAnswerDelay(std::function<std::chrono::milliseconds(const THttpRequest&)> rule) {
  std::lock_guard lock(FMutex);
  FAnswerDelay = std::move(rule);
}

std::vector<THttpRequest> THttpTestServer::requests() const {
  std::lock_guard lock(FMutex);
  return FRequests;
}

size_t THttpTestServer::connections() const {
  std::lock_guard lock(FMutex);
  return FConnections;
}

// The predicate keeps a notification sent before the wait from being lost, and the result reports
// whether the count was reached.
bool THttpTestServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FMutex);
  return FArrived.wait_for(lock, timeout, [&] { return FRequests.size() >= count; });
}

void THttpTestServer::stop() {
  {
    std::lock_guard lock(FMutex);
    // A second call (an explicit stop() and then the destructor) does nothing.
    if (FStopped) return;
    FStopped = true;
  }
  // The byte makes waitReady return with items[0] ready; the thread is joined before the sockets
  // it waits on are closed.
  sendAll(FWakeSender, "x");
  if (FThread.joinable()) FThread.join();
  sockets::closeSocket(FListener);
  sockets::closeSocket(FWakeSender);
  sockets::closeSocket(FWakeReceiver);
}

void THttpTestServer::run() {
  std::vector<TConnection> conns;
  for (;;) {
    // Index 0 is the wake line, 1 the listener, and connection k sits at k + 2.
    std::vector<sockets::TWaitItem> items{{FWakeReceiver}, {FListener}};
    // Awake for the first delayed answer that falls due.
    int timeoutMs = -1;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& c : conns) {
      items.push_back({c.socket});
      if (!c.answerAt) continue;
      // Rounded up so the thread never wakes a millisecond early and finds nothing due.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*c.answerAt - now).count();
      const int ms = static_cast<int>(std::max<decltype(left)>(left, 0));
      timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
    }
    if (sockets::waitReady(items, timeoutMs) < 0) break;
    if (items[0].ready) break;
    if (items[1].ready) {
      TSocket socket = sockets::acceptConnection(FListener);
      if (socket != sockets::kNoSocket) {
        // Appended after items was built, so indexes i - 2 below still match; the new connection
        // is waited on from the next round.
        conns.push_back({socket, {}, false, false, false, {}, std::nullopt});
        std::lock_guard lock(FMutex);
        ++FConnections;
      }
    }
    for (size_t i = 2; i < items.size(); ++i) {
      if (!items[i].ready) continue;
      TConnection& conn = conns[i - 2];
      char buf[16384];
      std::ptrdiff_t n = sockets::receiveSome(conn.socket, buf, sizeof buf);
      // A receive that would pass kMaxRequest, a closed peer (n == 0) or an error falls to the
      // last branch and closes the connection.
      if (n > 0 && !conn.recorded && conn.data.size() + static_cast<size_t>(n) <= kMaxRequest) {
        conn.data.append(buf, static_cast<size_t>(n));
        try {
          handle(conn);
        } catch (const std::exception&) {
          conn.closing = true;  // unreadable request: dropped
        }
      } else if (n > 0 && conn.recorded) {
        // Anything after a recorded request on a held connection is ignored.
      } else if (n < 0 && sockets::interrupted()) {
        // Spurious wake-up.
      } else {
        conn.closing = true;
      }
    }
    // Connections closed this round (the client gave up) get no delayed answer.
    for (auto& c : conns) {
      if (c.closing || !c.answerAt || std::chrono::steady_clock::now() < *c.answerAt) continue;
      sendAll(c.socket, c.answer);
      sockets::shutdownSending(c.socket);
      c.closing = true;
    }
    for (auto& c : conns)
      if (c.closing) sockets::closeSocket(c.socket);
    // Sockets are closed before erasing, since TConnection does not close its own.
    std::erase_if(conns, [](const TConnection& c) { return c.closing; });
  }
  // On stop, connections still held (NeverAnswer or waiting for a delay) are closed.
  for (auto& c : conns) sockets::closeSocket(c.socket);
}

// The whole buffer is parsed from the start on each arrival, until the request is complete.
void THttpTestServer::handle(TConnection& conn) {
  size_t headerEnd = conn.data.find("\r\n\r\n");
  if (headerEnd == std::string::npos) return;
  std::string_view head(conn.data.data(), headerEnd);
  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  THttpRequest req;
  req.headers = parseHeaderLines(lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2));
  // First and last space split the line: "GET /a b HTTP/1.1" gives the target "/a b"; a line with
  // one space or none is dropped.
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) {
    conn.closing = true;
    return;
  }
  req.method = std::string(requestLine.substr(0, sp1));
  req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  req.version = std::string(requestLine.substr(sp2 + 1));

  TMode mode;
  std::function<int(const THttpRequest&)> rule;
  std::function<std::chrono::milliseconds(const THttpRequest&)> delayRule;
  {
    std::lock_guard lock(FMutex);
    mode = FMode;
    rule = FAnswerRule;
    delayRule = FAnswerDelay;
  }

  std::string_view rest(conn.data.data() + headerEnd + 4, conn.data.size() - headerEnd - 4);
  req.chunked = lower(req.header("Transfer-Encoding")).find("chunked") != std::string::npos;
  std::optional<std::string> body;
  if (req.chunked) {
    body = dechunk(rest);
  } else {
    size_t length = 0;
    std::string lengthText = req.header("Content-Length");
    // A Content-Length that is not a number throws, and run() drops the connection; bytes past the
    // length are not part of the body.
    if (!lengthText.empty()) length = std::stoul(lengthText);
    if (rest.size() >= length) body = std::string(rest.substr(0, length));
  }

  // The body is incomplete; the request is not recorded yet.
  if (!body) {
    // The client waits for leave to send its body; a server that never answers gives none.
    if (!conn.continueSent && mode != TMode::NeverAnswer && equalsIgnoreCase(req.header("Expect"), "100-continue")) {
      sendAll(conn.socket, "HTTP/1.1 100 Continue\r\n\r\n");
      conn.continueSent = true;
    }
    return;
  }

  req.body = std::move(*body);
  std::string contentType = req.header("Content-Type");
  if (lower(contentType).rfind("multipart/form-data", 0) == 0)
    req.parts = parseMultipart(req.body, headerParameter(contentType, "boundary"));
  // A rule returning 0 leaves the answer to the mode.
  const int status = rule ? rule(req) : 0;
  const std::chrono::milliseconds delay = delayRule ? delayRule(req) : std::chrono::milliseconds{0};
  {
    std::lock_guard lock(FMutex);
    FRequests.push_back(std::move(req));
  }
  // Called after the lock is released, so woken waiters can take it at once.
  FArrived.notify_all();
  // From now on run() ignores further bytes on this connection.
  conn.recorded = true;

  std::string answer;
  // A rule giving 404 sends "HTTP/1.1 404 Status" with the body "OK", whatever the mode.
  if (status != 0) {
    answer = "HTTP/1.1 " + std::to_string(status) +
             " Status\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
  } else {
    switch (mode) {
      case TMode::Answer200:
        answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
        break;
      case TMode::Answer500:
        answer =
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
            "Connection: close\r\n\r\nfalha";
        break;
      case TMode::NeverAnswer: return;  // held open until the client gives up or the server stops
    }
  }
  // With NeverAnswer and no rule status, the earlier return means no delayed answer is stored
  // either.
  if (delay.count() > 0) {
    conn.answer = std::move(answer);
    conn.answerAt = std::chrono::steady_clock::now() + delay;
    return;
  }
  sendAll(conn.socket, answer);
  // Ends the sending side so the client sees the end of the answer; run() closes the socket after
  // this round.
  sockets::shutdownSending(conn.socket);
  conn.closing = true;
}

}  // namespace velto::test
