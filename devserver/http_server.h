#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QSslConfiguration;

namespace selvane::devserver {

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded path
  std::string rawQuery;
  std::vector<std::pair<std::string, std::string>> query;  // decoded
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
  std::string remoteAddress;
  bool secure = false;

  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> queryValue(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What to do with a request: answer (after an optional delay), close the
// connection without an answer, stop answering while keeping the connection
// open, or stop reading the request so the client's upload stalls.
struct Disposition {
  enum class Action { answer, drop, stall, stallRead };
  Action action = Action::answer;
  int delayMs = 0;
  Response response;
};

using Handler = std::function<Disposition(const Request&)>;
// Called as soon as the request line and headers are in, before the body:
// a stallRead answer here stops reading the body at once.
using EarlyHandler = std::function<std::optional<Disposition>(const Request&)>;

// An HTTP/1.1 server with keep-alive, over plain TCP or TLS. One thread.
class HttpServer : public QObject {
 public:
  HttpServer(Handler handler, EarlyHandler early);
  ~HttpServer() override;

  // Listens on `address`:`port` (0 = a free port); returns the port.
  int listen(const std::string& address, int port);
  int listenTls(const std::string& address, int port, const QSslConfiguration& tls);

 private:
  struct Connection;
  void accept(QTcpSocket* socket, bool secure);
  void process(const std::shared_ptr<Connection>& connection);
  void respond(const std::shared_ptr<Connection>& connection, const Request& request, Disposition disposition);

  Handler handler_;
  EarlyHandler early_;
  std::vector<std::unique_ptr<QTcpServer>> servers_;
  int open_ = 0;  // connections open now
};

std::string reasonPhrase(int status);

}  // namespace selvane::devserver
