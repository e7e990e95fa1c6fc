/*
 * Serves HTTP over plain TCP and TLS sockets from Qt's event loop. Both listeners pass their
 * sockets to accept, which ties a shared connection state and two timers to each one; process then
 * gathers bytes, parses a head, waits for the body and calls the handler, and respond carries out
 * the result. The busy and closing flags link these steps: while either is set, process takes no
 * further request from that connection. Handlers run inside the event loop, so a slow one delays
 * every other connection.
 */
#include "devserver/http_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QSslConfiguration>
#include <stdexcept>
#include "toolkit/core/text.h"

namespace selvane::devserver {
namespace {

constexpr qsizetype kMaxHead = 64 * 1024;
// The ceiling for every path, 67,108,864 bytes; outside the admin paths the lower kMaxApiBody
// applies as well.
constexpr qsizetype kMaxBody = 64 * 1024 * 1024;
// The API's own bodies are small (a sign-in, a connection log); only the
// admin calls take big ones. The server answers one request at a time, so a
// bigger body is refused from its head, before it is read, and holds nobody up.
constexpr qsizetype kMaxApiBody = 4 * 1024 * 1024;
// Limits that keep one careless or hostile client from holding the server:
// open connections, silence on a connection, the time to send one request,
// and the time a TLS handshake may take.
constexpr int kMaxConnections = 256;
constexpr int kIdleMs = 30000;
// Runs from a request's first bytes and is not restarted by later ones, so a client that sends a
// byte now and then keeps the idle timer quiet but still runs into this one.
constexpr int kRequestMs = 60000;
constexpr int kHandshakeMs = 5000;

// The end of the head: a blank line, "\r\n\r\n" or a bare "\n\n" (clients
// that end lines in LF alone). Returns the head's length and the separator's.
std::pair<qsizetype, qsizetype> headEnd(const QByteArray& buffer) {
  // In "GET / HTTP/1.1\r\n\r\n" the first line feed is at 15, followed by "\r\n", so the head ends
  // at 14 and the separator is 15 + 3 - 14 = 4 long. A buffer without a blank line gives {-1, 0},
  // which tells process to wait for more.
  for (qsizetype i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != '\n') continue;
    if (i + 1 < buffer.size() && buffer[i + 1] == '\n') return {i, 2};
    if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') {
      const qsizetype start = (i > 0 && buffer[i - 1] == '\r') ? i - 1 : i;
      return {start, i + 3 - start};
    }
  }
  return {-1, 0};
}

// A plain TCP server that makes each connection TLS itself: a handshake that
// does not finish in time, or whose peer goes away, is dropped and never
// counts against the server's queue.
class TlsServer : public QTcpServer {
 public:
  // The ready callback gets a socket only once its handshake is complete. These sockets never
  // enter QTcpServer's pending queue, so nextPendingConnection would not return them.
  TlsServer(QSslConfiguration tls, std::function<void(QSslSocket*)> ready)
      : tls_(std::move(tls)), ready_(std::move(ready)) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      socket->deleteLater();
      return;
    }
    socket->setSslConfiguration(tls_);
    // The timer is a child of the socket and goes away with it, so it cannot fire on a deleted
    // socket.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    QObject::connect(socket, &QSslSocket::encrypted, socket, [this, socket, timer] {
      timer->stop();
      ready_(socket);
    });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, [socket] { socket->deleteLater(); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
      // Covers errors during the handshake only. Once the socket is encrypted, its errors are left
      // to the normal disconnect handling.
      if (!socket->isEncrypted()) socket->abort();
    });
    timer->start(kHandshakeMs);
    socket->startServerEncryption();
  }

 private:
  QSslConfiguration tls_;
  std::function<void(QSslSocket*)> ready_;
};

// Plus signs must be replaced before the percent decoding, or an encoded plus would become a space
// too: "a+b%2Bc" gives "a b+c". Paths pass false and keep their plus signs.
std::string decodePercent(const std::string& text, bool plusIsSpace) {
  QByteArray bytes = QByteArray::fromStdString(text);
  if (plusIsSpace) bytes.replace('+', ' ');
  return QByteArray::fromPercentEncoding(bytes).toStdString();
}

}  // namespace

// Header names compare without regard to case, and the first of several equal names wins.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii::equalsIgnoringCase(n, name)) return v;
  }
  return std::nullopt;
}

// Unlike header names, query names must match in case. A name without a value gives an empty text,
// and only a missing name gives nullopt.
std::optional<std::string> Request::queryValue(std::string_view name) const {
  for (const auto& [n, v] : query) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// A status outside the table still needs some phrase on the status line, so 418 goes out as "418
// Status".
std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// Shared by the callbacks on the socket and by delayed answers, so it can outlive the socket. The
// QPointers turn null when Qt deletes their objects, which is why they are tested before use.
struct HttpServer::Connection {
  QPointer<QTcpSocket> socket;
  QByteArray buffer;
  bool secure = false;
  bool busy = false;  // a request is being answered (or held)
  bool closing = false;
  std::optional<Request> pending;  // headers parsed, waiting for the body
  // Belongs to the pending request; it is set from the head just before that request is stored.
  qsizetype bodyLength = 0;
  bool keepAlive = true;
  QPointer<QTimer> idle;     // silence on the connection
  QPointer<QTimer> request;  // one request's head and body
};

HttpServer::HttpServer(Handler handler, EarlyHandler early) : handler_(std::move(handler)), early_(std::move(early)) {}

HttpServer::~HttpServer() = default;

// Returns the port actually bound, which differs from the argument when port 0 lets the system
// choose one. Throws std::runtime_error if the address cannot be bound.
int HttpServer::listen(const std::string& address, int port) {
  auto server = std::make_unique<QTcpServer>();
  if (!server->listen(QHostAddress(QString::fromStdString(address)), static_cast<quint16>(port))) {
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                             server->errorString().toStdString());
  }
  QTcpServer* raw = server.get();
  QObject::connect(raw, &QTcpServer::pendingConnectionAvailable, this, [this, raw] {
    while (QTcpSocket* socket = raw->nextPendingConnection()) accept(socket, false);
  });
  const int bound = raw->serverPort();
  servers_.push_back(std::move(server));
  return bound;
}

// Same contract as listen, but accept sees a connection only after TLS is established, so process
// reads decrypted bytes in both cases.
int HttpServer::listenTls(const std::string& address, int port, const QSslConfiguration& tls) {
  auto server = std::make_unique<TlsServer>(tls, [this](QSslSocket* socket) { accept(socket, true); });
  if (!server->listen(QHostAddress(QString::fromStdString(address)), static_cast<quint16>(port))) {
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                             server->errorString().toStdString());
  }
  const int bound = server->serverPort();
  servers_.push_back(std::move(server));
  return bound;
}

void HttpServer::accept(QTcpSocket* socket, bool secure) {
  // Takes the socket over from the listener that created it, which would otherwise delete it as
  // its child.
  socket->setParent(this);
  // A refused socket is not counted, so the count must not go down for it either: this exit comes
  // before the increment and before the destroyed handler is connected.
  if (open_ >= kMaxConnections) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  ++open_;
  // The place is freed when the socket object is destroyed, not at the moment of disconnection.
  QObject::connect(socket, &QObject::destroyed, this, [this] { --open_; });
  auto connection = std::make_shared<Connection>();
  connection->socket = socket;
  connection->secure = secure;
  connection->idle = new QTimer(socket);
  connection->idle->setSingleShot(true);
  connection->request = new QTimer(socket);
  connection->request->setSingleShot(true);
  // A connection waiting on its own answer (a delay or a stall fault) is not idle.
  auto close = [connection] {
    if (connection->busy || !connection->socket) return;
    connection->closing = true;
    connection->socket->abort();
  };
  QObject::connect(connection->idle, &QTimer::timeout, socket, close);
  QObject::connect(connection->request, &QTimer::timeout, socket, close);
  connection->idle->start(kIdleMs);
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] {
    // Each arrival of data starts the 30 seconds of allowed silence afresh.
    if (connection->idle) connection->idle->start(kIdleMs);
    process(connection);
  });
  QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket] { socket->deleteLater(); });
  // Bytes may have arrived before readyRead was connected, and no further signal would announce
  // them, so the buffer is looked at once right away.
  process(connection);
}

// Each round of the loop handles one request, in two stages: without a pending request it parses a
// head, and with one it waits for the body. It returns when bytes are missing and picks up at the
// same stage on the next readyRead.
void HttpServer::process(const std::shared_ptr<Connection>& c) {
  QTcpSocket* socket = c->socket.data();
  if (!socket || c->closing) return;
  if (c->busy) return;  // what arrives meanwhile waits in the socket's buffer
  c->buffer += socket->readAll();

  for (;;) {
    if (!c->pending) {
      // The isActive test keeps later pieces of the same request from extending its time.
      if (!c->buffer.isEmpty() && c->request && !c->request->isActive()) c->request->start(kRequestMs);
      const auto [end, separator] = headEnd(c->buffer);
      if (end < 0) {
        if (c->buffer.size() > kMaxHead) {
          // Setting closing before respond is what makes the answer say "Connection: close" and
          // end the connection. The other refusals below that cannot tell where the next request
          // begins do the same.
          c->closing = true;
          respond(c, Request{}, Disposition{Disposition::Action::answer, 0, Response{431, "text/plain", {}, "too large"}});
        }
        return;
      }
      // Lines end in CRLF or in LF alone; from here on they end in CRLF.
      std::string head = c->buffer.left(end).toStdString();
      // From here on the buffer begins with the first byte of the body.
      c->buffer.remove(0, end + separator);
      std::string normal;
      normal.reserve(head.size() + 64);
      for (std::size_t i = 0; i < head.size(); ++i) {
        // Only a line feed without a carriage return gets one, so "A: 1\nB: 2" becomes "A: 1\r\nB:
        // 2" and lines that already end in CRLF stay as they are.
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) normal += '\r';
        normal += head[i];
      }
      head = std::move(normal);

      Request request;
      request.secure = c->secure;
      request.remoteAddress = socket->peerAddress().toString().toStdString();
      std::size_t lineEnd = head.find("\r\n");
      const std::string line = head.substr(0, lineEnd);
      const auto sp1 = line.find(' ');
      // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, giving the method "GET", the target
      // "/a?x=1" and the version from 11 on. A line with fewer than two spaces is answered with
      // 400.
      const auto sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
      if (sp1 == std::string::npos || sp2 == std::string::npos) {
        c->closing = true;
        respond(c, request, Disposition{Disposition::Action::answer, 0, Response{400, "text/plain", {}, "bad request"}});
        return;
      }
      request.method = line.substr(0, sp1);
      request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      const std::string version = line.substr(sp2 + 1);
      const auto q = request.target.find('?');
      // The target is split at the question mark before decoding, so an encoded "%3F" stays part
      // of the path.
      request.path = decodePercent(request.target.substr(0, q), false);
      if (q != std::string::npos) {
        request.rawQuery = request.target.substr(q + 1);
        std::size_t start = 0;
        // For "a=1&&b" the pairs are "a=1", an empty one that is skipped, and "b", which gets an
        // empty value. After the last pair start is 7, past the size of 6, and the loop ends.
        while (start <= request.rawQuery.size()) {
          auto amp = request.rawQuery.find('&', start);
          if (amp == std::string::npos) amp = request.rawQuery.size();
          const std::string pair = request.rawQuery.substr(start, amp - start);
          if (!pair.empty()) {
            const auto eq = pair.find('=');
            request.query.emplace_back(decodePercent(pair.substr(0, eq), true),
                                       eq == std::string::npos ? "" : decodePercent(pair.substr(eq + 1), true));
          }
          start = amp + 1;
        }
      }
      // lineEnd always marks the CRLF in front of the next field, so the loop starts at the end of
      // the request line. Lines without a colon are skipped, and repeated names are kept in order.
      while (lineEnd != std::string::npos) {
        const auto next = head.find("\r\n", lineEnd + 2);
        const std::string field = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        lineEnd = next;
        const auto colon = field.find(':');
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(field.substr(0, colon), ascii::trim(field.substr(colon + 1), " \t"));
      }

      // HTTP/1.1 stays open unless told to close; any other version closes unless the client asks
      // for keep-alive.
      c->keepAlive = version == "HTTP/1.1";
      if (auto connection = request.header("Connection")) {
        if (ascii::equalsIgnoringCase(*connection, "close")) c->keepAlive = false;
        if (ascii::equalsIgnoringCase(*connection, "keep-alive")) c->keepAlive = true;
      }
      // The body is delimited by Content-Length alone, so with another transfer coding its end
      // could not be found, and the connection closes after the 501.
      if (auto te = request.header("Transfer-Encoding"); te && !ascii::equalsIgnoringCase(*te, "identity")) {
        c->closing = true;
        respond(c, request, Disposition{Disposition::Action::answer, 0, Response{501, "text/plain", {}, "chunked bodies are not supported"}});
        return;
      }
      // One length, in digits: two that differ (or one that is not a number)
      // leave the body's end unknown, and the request is refused.
      std::optional<std::string> announced;
      bool conflicting = false;
      for (const auto& [name, value] : request.headers) {
        if (!ascii::equalsIgnoringCase(name, "Content-Length")) continue;
        // Eighteen digits always fit in a long long, so std::stoll below cannot overflow. Repeated
        // lengths are accepted only as identical texts: "5" twice passes, "5" and "05" do not.
        const bool digits = !value.empty() && value.size() <= 18 && value.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || (announced && *announced != value)) conflicting = true;
        announced = value;
      }
      if (conflicting) {
        c->closing = true;
        respond(c, request, Disposition{Disposition::Action::answer, 0, Response{400, "text/plain", {}, "bad Content-Length"}});
        return;
      }
      const qsizetype length = announced ? static_cast<qsizetype>(std::stoll(*announced)) : 0;
      if (length > kMaxBody) {
        c->closing = true;
        respond(c, request, Disposition{Disposition::Action::answer, 0, Response{413, "text/plain", {}, "bad length"}});
        return;
      }
      c->bodyLength = length;
      c->pending = std::move(request);

      // The early handler sees the head alone, with the body still empty. It runs before the API
      // size check, so it can also take over an upload that would be refused there.
      if (early_) {
        if (auto early = early_(*c->pending)) {
          Request held = std::move(*c->pending);
          c->pending.reset();
          respond(c, held, std::move(*early));
          return;
        }
      }
      // Exactly 4,194,304 bytes still pass. The path compared here is already decoded and has no
      // query.
      if (length > kMaxApiBody && c->pending->path.rfind("/__admin/", 0) != 0) {
        Request held = std::move(*c->pending);
        c->pending.reset();
        c->closing = true;
        respond(c, held, Disposition{Disposition::Action::answer, 0,
                                     Response{413, "application/json", {},
                                              "{\"message\":\"The body is larger than 4 MiB\"}"}});
        return;
      }
    }

    // The pending request stays stored, so the next arrival continues with the body and does not
    // parse the head again. Without a body the length is 0 and this passes at once.
    if (c->buffer.size() < c->bodyLength) return;
    Request request = std::move(*c->pending);
    c->pending.reset();
    request.body = c->buffer.left(c->bodyLength).toStdString();
    // Only this body is removed; bytes of a following request stay in the buffer for the next
    // round.
    c->buffer.remove(0, c->bodyLength);

    // The limit covers receiving the request, not answering it, so it stops before the handler
    // runs.
    if (c->request) c->request->stop();
    Disposition disposition;
    // An exception must not escape into Qt's event loop, so a failing handler becomes a 500 for
    // this one request.
    try {
      disposition = handler_(request);
    } catch (const std::exception&) {
      disposition.response = Response{500, "application/json", {}, std::string("{\"message\":\"Server error\"}")};
    }
    respond(c, request, std::move(disposition));
    // Another round is allowed only if the answer was written at once and the connection stays
    // open; a delayed or held answer leaves busy set.
    if (c->busy || c->closing) return;
  }
}

void HttpServer::respond(const std::shared_ptr<Connection>& c, const Request& request, Disposition d) {
  QTcpSocket* socket = c->socket.data();
  if (!socket) return;
  // Drop and the two stalls return from inside the switch, so a delay has no effect on them; only
  // an answer reaches the timer at the end.
  switch (d.action) {
    case Disposition::Action::drop:
      c->closing = true;
      socket->abort();
      return;
    case Disposition::Action::stall:
      // Hold the connection open and answer nothing; the client gives up.
      c->busy = true;
      return;
    case Disposition::Action::stallRead:
      // Stop taking bytes off the socket: the client's upload backs up.
      c->busy = true;
      // With a read buffer of one byte Qt stops draining the socket, and since busy also keeps
      // process from reading, TCP flow control brings the sender to a halt.
      socket->setReadBufferSize(1);
      return;
    case Disposition::Action::answer:
      break;
  }

  // The closure owns the response and remembers whether the method was HEAD, because the request
  // is only a reference and may be gone when a delayed answer runs.
  auto write = [this, c, head = request.method == "HEAD", response = std::move(d.response)] {
    QTcpSocket* s = c->socket.data();
    if (!s) return;
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    bool hasType = false;
    for (const auto& [name, value] : response.headers) {
      if (ascii::equalsIgnoringCase(name, "Content-Type")) hasType = true;
      out += name + ": " + value + "\r\n";
    }
    // A Content-Type among the response's own headers takes precedence over contentType, so the
    // line is not sent twice.
    if (!hasType && !response.contentType.empty() && response.status != 204 && response.status != 304) {
      out += "Content-Type: " + response.contentType + "\r\n";
    }
    if (response.status != 204 && response.status != 304) {
      // A HEAD answer announces the length of the body it leaves out, while 204 and 304 carry
      // neither length nor body.
      out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    const bool keep = c->keepAlive && !c->closing;
    out += keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    if (!head && response.status != 204 && response.status != 304) out += response.body;
    s->write(out.data(), static_cast<qint64>(out.size()));
    c->busy = false;
    if (!keep) {
      c->closing = true;
      // Unlike abort, this closes only after the bytes just written have been sent.
      s->disconnectFromHost();
      return;
    }
    // Requests that arrived while this one was answered.
    if (s->bytesAvailable() > 0 || !c->buffer.isEmpty()) {
      // Queued instead of called directly, because process may itself be the caller. If its loop
      // has already dealt with those bytes, the extra run simply finds nothing complete and
      // returns.
      QTimer::singleShot(0, s, [this, c] { process(c); });
    }
  };

  if (d.delayMs > 0) {
    c->busy = true;
    // The socket is the timer's context, so the answer is discarded if the socket is deleted
    // during the delay. Until it runs, busy holds back further requests and keeps the two timers
    // from closing the connection.
    QTimer::singleShot(d.delayMs, socket, std::move(write));
  } else {
    write();
  }
}

}  // namespace selvane::devserver
