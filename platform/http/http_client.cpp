/*
 * Sends HTTP requests through Qt and turns each outcome into an HttpResponse or an exception.
 * sendOn merges headers and runs the request interceptors, perform follows redirects and judges
 * the status, and Impl::exchange puts one request on the wire as an Exchange, whose timers and
 * reply signals end in finished(). Error interceptors may then answer in place of a failure. Extra
 * certificates and injected faults are process-wide, while options and live exchanges belong to
 * one client. Certificates must be registered before a client's first https request, because its
 * TLS configuration is built once.
 */
#include "platform/http/http_client.h"
#include "platform/http/trusted_ca.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "platform/http/host_state_log.h"
#include "platform/http/network_fault_injection.h"
#include "platform/json/json_read.h"
#include "platform/logging/log.h"
#include "toolkit/async/timer.h"
#include "toolkit/core/text.h"

namespace selvane::platform::http {
namespace {

using async::Duration;

// ---- process-wide trust and test faults -------------------------------------

std::mutex& trustMutex() {
  // Guards extraTrusted(), which registration, reset, PEM export and each client's TLS setup
  // share.
  static std::mutex mutex;
  return mutex;
}

QList<QSslCertificate>& extraTrusted() {
  static QList<QSslCertificate> certificates;
  return certificates;
}

// The system's authorities, each once: its one bundle where it has one (the
// hashed folder beside it holds the same certificates again, and reading
// both doubles the work), else what Qt finds.
QList<QSslCertificate> readSystemAuthorities() {
  for (const char* bundle : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                             "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
    QFile in(QString::fromUtf8(bundle));
    if (!in.open(QIODevice::ReadOnly)) continue;
    // A bundle that is missing, unreadable or without a certificate passes the turn to the next
    // path, so an empty file does not leave the process without authorities.
    auto certificates = QSslCertificate::fromData(in.readAll(), QSsl::Pem);
    if (!certificates.isEmpty()) return certificates;
  }
  return QSslConfiguration::systemCaCertificates();
}

// Read on a thread of its own, started by the first call (the host's
// trustCaCertificates, long before the first TLS connection needs them);
// parsing them takes a hundred milliseconds or more.
const std::shared_future<QList<QSslCertificate>>& systemAuthorities() {
  // The static starts one read per process, and every later caller shares its result. get() blocks
  // until the read ends, and changes to the system's bundle after that are not seen.
  static const std::shared_future<QList<QSslCertificate>> reading =
      std::async(std::launch::async, readSystemAuthorities).share();
  return reading;
}

QList<QSslCertificate> loadPem(const std::filesystem::path& file) {
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read certificate file " + file.string());
  auto certificates = QSslCertificate::fromData(in.readAll(), QSsl::Pem);
  // A file without certificates throws like an unreadable one, so the returned list is never empty
  // and a wrong path does not pass unnoticed.
  if (certificates.isEmpty()) throw std::runtime_error("no PEM certificate in " + file.string());
  return certificates;
}

// The id lets a ScopedNetworkFault remove exactly its own entry, even when several scopes name the
// same host or end out of order.
struct FaultEntry {
  unsigned long id;
  std::string host;
  InjectedFailure failure;
};

// No lock guards this list, so fault scopes and the requests they affect must run on the same
// thread.
std::vector<FaultEntry>& faults() {
  static std::vector<FaultEntry> entries;
  return entries;
}

unsigned long& nextFaultId() {
  static unsigned long id = 1;
  return id;
}

std::optional<InjectedFailure> injectedFailureFor(const std::string& host) {
  const auto& all = faults();
  // Newest first: with hostLookup and then permissionDenied set for one host, permissionDenied
  // applies until its scope ends, and hostLookup shows again after that.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (sameHeaderName(it->host, host)) return it->failure;
  }
  return std::nullopt;
}

// ---- texts ----------------------------------------------------------------

std::string millis(Duration d) { return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// The URL as it may appear in a log line: no user info, no query, no fragment.
std::string loggableUrl(const QUrl& url) {
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString().toStdString();
}

std::string hostOf(const QUrl& url) { return url.host().toStdString(); }

HttpCause socketCause(std::string message, std::string osMessage, int code) {
  return HttpCause{HttpCause::Type::socket, std::move(message), HttpCause::OsError{std::move(osMessage), code}};
}

HttpException connectionFailure(HttpCause cause) {
  return HttpException(HttpErrorKind::connectionError, "Connection error: the connection to the server failed",
                       std::move(cause));
}

HttpException injectedException(InjectedFailure failure, const std::string& host) {
  switch (failure) {
    case InjectedFailure::hostLookup:
      return connectionFailure(socketCause("Failed host lookup: '" + host + "'", "Name or service not known", -2));
    case InjectedFailure::permissionDenied:
      return connectionFailure(socketCause("Connection failed", "Operation not permitted", 1));
  }
  return connectionFailure(socketCause("Connection failed", "Unknown error", 0));
}

// The phrase a TLS library writes for each certificate problem.
std::string certificatePhrase(QSslError::SslError error) {
  // Several Qt codes share a phrase, as the two issuer cases do, and codes without a case get the
  // general one. tlsFailure removes the repeats this causes.
  switch (error) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
      return "unable to get local issuer certificate";
    case QSslError::UnableToVerifyFirstCertificate:
      return "unable to verify the first certificate";
    case QSslError::CertificateExpired:
      return "certificate has expired";
    case QSslError::CertificateNotYetValid:
      return "certificate is not yet valid";
    case QSslError::SelfSignedCertificate:
      return "self signed certificate";
    case QSslError::SelfSignedCertificateInChain:
      return "self signed certificate in certificate chain";
    case QSslError::HostNameMismatch:
      return "Hostname mismatch";
    case QSslError::CertificateRevoked:
      return "certificate revoked";
    case QSslError::InvalidCaCertificate:
      return "invalid CA certificate";
    case QSslError::CertificateSignatureFailed:
      return "certificate signature failure";
    case QSslError::CertificateUntrusted:
      return "certificate not trusted";
    case QSslError::CertificateRejected:
      return "certificate rejected";
    case QSslError::NoPeerCertificate:
      return "no peer certificate";
    default:
      return "certificate verify failed";
  }
}

HttpException tlsFailure(const QList<QSslError>& errors) {
  // A handshake can fail without any certificate problem, for instance when the two sides share no
  // protocol version. That is reported as a connection error, not as a bad certificate.
  if (errors.isEmpty()) {
    return HttpException(HttpErrorKind::connectionError, "Connection error: the TLS handshake failed",
                         HttpCause{HttpCause::Type::handshake, "Handshake error in client", std::nullopt});
  }
  std::vector<std::string> phrases;
  for (const auto& error : errors) {
    auto phrase = certificatePhrase(error.error());
    // Repeats are dropped and the order is kept: both issuer errors followed by an expiry give
    // "unable to get local issuer certificate; certificate has expired".
    if (std::find(phrases.begin(), phrases.end(), phrase) == phrases.end()) phrases.push_back(phrase);
  }
  std::string joined;
  for (const auto& phrase : phrases) joined += (joined.empty() ? "" : "; ") + phrase;
  return HttpException(HttpErrorKind::badCertificate, "Bad certificate: the server's certificate was not accepted",
                       HttpCause{HttpCause::Type::handshake, "Handshake error in client",
                                 HttpCause::OsError{"CERTIFICATE_VERIFY_FAILED: " + joined, 0}});
}

// A failure below HTTP, told apart by Qt's code (never by Qt's text).
HttpException transportFailure(QNetworkReply::NetworkError code, const QUrl& url, const QList<QSslError>& sslErrors) {
  // Each case carries a fixed text and number, such as 111 for a refused connection, whatever the
  // running system reported. Callers can therefore compare causes without knowing Qt's codes.
  switch (code) {
    case QNetworkReply::ConnectionRefusedError:
      return connectionFailure(socketCause("Connection refused", "Connection refused", 111));
    case QNetworkReply::RemoteHostClosedError:
      return connectionFailure(socketCause("Connection reset by peer", "Connection reset by peer", 104));
    case QNetworkReply::HostNotFoundError:
      return connectionFailure(socketCause("Failed host lookup: '" + hostOf(url) + "'", "Name or service not known", -2));
    case QNetworkReply::TimeoutError:
      return connectionFailure(socketCause("Connection timed out", "Connection timed out", 110));
    case QNetworkReply::SslHandshakeFailedError:
      return tlsFailure(sslErrors);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
      return connectionFailure(socketCause("Network is unreachable", "Network is unreachable", 101));
    case QNetworkReply::UnknownNetworkError:
      return connectionFailure(HttpCause{HttpCause::Type::socket, "Network error", std::nullopt});
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
      return connectionFailure(HttpCause{HttpCause::Type::socket, "Proxy error", std::nullopt});
    case QNetworkReply::ProtocolUnknownError:
      return HttpException(HttpErrorKind::unknown, "Unknown error: the URL scheme is not supported");
    case QNetworkReply::ProtocolFailure:
      return HttpException(HttpErrorKind::unknown, "Unknown error: the server's answer is not valid HTTP",
                           HttpCause{HttpCause::Type::http, "Invalid HTTP response", std::nullopt});
    default:
      return HttpException(HttpErrorKind::unknown, "Unknown error: the exchange failed (code " +
                                                       std::to_string(static_cast<int>(code)) + ")");
  }
}

// Keeps valid UTF-8 as it is and replaces every invalid sequence with U+FFFD,
// so a text body can always be carried as a JSON string.
std::string validUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the length: 0x41 is 1, 0xC3 is 2, 0xE2 is 3 and 0xF0 is 4. A stray
    // continuation byte such as 0x80 gives 0 and is invalid.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The bounds test comes before the continuation bytes are read, so a sequence cut off at the
    // end of the text is rejected without reading past it.
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 0x2;
    // 0xC0 and 0xC1 could only begin two-byte forms of ASCII characters, which UTF-8 forbids.
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok && len == 3) {
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one from 0xA0 up
      // would encode a surrogate (U+D800 to U+DFFF).
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      // This excludes overlong forms after 0xF0 and values above U+10FFFF, which begin at F4 90.
      ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the bytes after it are examined afresh. E2 82 41 becomes two
      // replacement characters followed by "A"; skipping the announced three bytes would lose the
      // "A".
      ++i;
    }
  }
  return out;
}

bool isJsonContentType(const std::optional<std::string>& contentType) {
  if (!contentType) return false;
  // Parameters are cut off and case is ignored: "Application/JSON; charset=utf-8" compares as
  // "application/json".
  const std::string media =
      ascii::toLower(ascii::trimView(std::string_view(*contentType).substr(0, contentType->find(';')), " \t"));
  // The suffix rule takes types such as "application/problem+json"; the length test keeps a bare
  // "+json" out.
  return media == "application/json" || media == "text/json" ||
         (media.size() > 5 && media.compare(media.size() - 5, 5, "+json") == 0);
}

bool isAbsoluteHttpUrl(const std::string& text) {
  auto startsWith = [&](std::string_view prefix) {
    return text.size() >= prefix.size() && sameHeaderName(text.substr(0, prefix.size()), prefix);
  };
  return startsWith("http://") || startsWith("https://");
}

bool accepted(Acceptance rule, int status) {
  // The rules differ for redirects that are not followed: a 302 is accepted under below400 and is
  // a bad response under the other rule, which takes 200 to 299.
  return rule == Acceptance::below400 ? status < 400 : (status >= 200 && status < 300);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(a.scheme() == "https" ? 443 : 80) ==
         b.port(b.scheme() == "https" ? 443 : 80);
}

// One answer as it came off the wire, before decoding.
struct RawAnswer {
  int statusCode = 0;
  std::string statusMessage;
  HttpHeaders headers;
  std::string bytes;
};

}  // namespace

// ---- the client -------------------------------------------------------------

struct Exchange;

// The state behind the HttpClient handles. Each Exchange holds a shared pointer to it, so it
// outlives the last handle while a request is still running.
struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  HttpClientOptions options;
  std::vector<RequestInterceptor> requestInterceptors;
  std::vector<ErrorInterceptor> errorInterceptors;
  QNetworkAccessManager* manager = nullptr;  // deleted later: it may be inside its own signal
  // Plain pointers, so no ownership cycle arises. An exchange is entered before its request starts
  // and erased in finished(), which runs while the exchange still exists.
  std::set<Exchange*> live;
  bool closed = false;
  bool shutPending = false;
  std::optional<QSslConfiguration> tls;

  explicit Impl(HttpClientOptions o) : options(std::move(o)) {}
  ~Impl() {
    if (manager) manager->deleteLater();
  }

  QNetworkAccessManager& network() {
    // Created at the first request. A QNetworkAccessManager belongs to the thread that creates it,
    // so all requests of a client must be made on that thread.
    if (!manager) {
      manager = new QNetworkAccessManager();
      manager->setProxy(QNetworkProxy::NoProxy);
      // perform follows redirects itself, since it has to count them, check their targets and drop
      // credentials between origins.
      manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
      // With this on, Qt could turn an http URL into https by itself, and the URL that perform
      // logs and reports would not be the one used.
      manager->setStrictTransportSecurityEnabled(false);
      // finished() still reads the reply after its signal and then schedules the deletion itself.
      manager->setAutoDeleteReplies(false);
    }
    return *manager;
  }

  const QSslConfiguration& tlsConfiguration() {
    // Built once per client: certificates registered later do not reach it. If loadPem throws,
    // `tls` stays empty and the next https request tries again.
    if (!tls) {
      QSslConfiguration config = QSslConfiguration::defaultConfiguration();
      config.setPeerVerifyMode(QSslSocket::VerifyPeer);
      config.setProtocol(QSsl::TlsV1_2OrLater);
      QList<QSslCertificate> extra;
      {
        // The list is copied and the lock released before files are read or the system's
        // authorities awaited, so other threads are not held up by either.
        std::lock_guard lock(trustMutex());
        extra = extraTrusted();
      }
      for (const auto& file : options.trustedCaFiles) extra += loadPem(file);
      // Only a list of our own replaces Qt's default, which finds the
      // system's authorities by itself as each chain needs them.
      if (!extra.isEmpty()) config.setCaCertificates(systemAuthorities().get() + extra);
      tls = config;
    }
    return *tls;
  }

  void shutConnections() {
    if (manager) manager->clearConnectionCache();
  }

  void exchangeEnded() {
    // Finishes a close() that found requests still running: the last one to end closes the kept
    // connections, and the flag is cleared so that this happens once per close.
    if (closed && shutPending && live.empty()) {
      shutPending = false;
      shutConnections();
    }
  }

  async::Future<RawAnswer> exchange(const std::string& method, const QUrl& url, const HttpHeaders& headers,
                                    const std::optional<std::string>& body);
};

namespace {

// An exchange moves forward through these and never back. Each phase before `done` has its own
// limit, all run by the one `timer`.
enum class Phase { connecting, sending, receiving, done };

}  // namespace

// One request on the network: a reply, its timers and its I/O mark.
struct Exchange : std::enable_shared_from_this<Exchange> {
  std::shared_ptr<HttpClient::Impl> client;
  async::Completer<RawAnswer> completer;
  // Becomes null if the reply is destroyed elsewhere; abort() then does nothing, and readAnswer
  // reports a cancelled request unless another reason was recorded.
  QPointer<QNetworkReply> reply;
  async::IoToken io;
  async::Timer timer;
  // The whole exchange's limit: a peer trickling bytes keeps the idle timer
  // from firing but not this one.
  async::Timer deadline;
  Phase phase = Phase::connecting;
  // Why abort() was called. The size cap and the whole-exchange limit set it as well, but have
  // flags of their own that readAnswer looks at first.
  std::optional<HttpErrorKind> abortedFor;
  bool pastDeadline = false;
  bool tooLarge = false;
  // Collected from the reply's signal before it finishes, so that a failed handshake can be
  // reported with its certificate problems.
  QList<QSslError> sslErrors;
  QUrl url;

  void arm(const std::optional<Duration>& limit, HttpErrorKind kind) {
    // Cancelling first means each call restarts the limit from zero, and an absent limit leaves
    // the phase without one. The timer holds the exchange weakly, so a pending timer does not keep
    // it alive.
    timer.cancel();
    if (!limit) return;
    std::weak_ptr<Exchange> weak = weak_from_this();
    timer = async::Timer::run(*limit, [weak, kind] {
      if (auto self = weak.lock()) self->abort(kind);
    });
  }

  void abort(HttpErrorKind kind) {
    if (phase == Phase::done || !reply) return;
    // Must be set before the reply is aborted: Qt emits finished within that call, and readAnswer
    // needs the reason there.
    abortedFor = kind;
    reply->abort();  // finishes the reply at once
  }

  void armDeadline() {
    if (!client->options.totalTimeout) return;
    std::weak_ptr<Exchange> weak = weak_from_this();
    deadline = async::Timer::run(*client->options.totalTimeout, [weak] {
      if (auto self = weak.lock()) {
        // Shares its error kind with the idle limit, so this flag is what lets readAnswer name the
        // total limit in the message.
        self->pastDeadline = true;
        self->abort(HttpErrorKind::receiveTimeout);
      }
    });
  }

  // The body so far (or the length the peer announces) against the cap.
  void checkSize(qint64 received, qint64 total) {
    const auto cap = static_cast<qint64>(client->options.maxBodyBytes);
    // Qt gives a total of -1 when no length was announced, and then only the received count
    // matters. With a cap of 1000, an announced 5000 stops the exchange at the first progress
    // signal, while a body of exactly 1000 passes.
    if (received > cap || total > cap) {
      tooLarge = true;
      abort(HttpErrorKind::unknown);
    }
  }

  // Progress of the connection: the first sign of it ends the connect phase.
  void connected() {
    // Only the first sign counts. Later calls leave the phase and its timer alone, so a late
    // signal cannot take an exchange back to sending.
    if (phase != Phase::connecting) return;
    phase = Phase::sending;
    arm(client->options.sendTimeout, HttpErrorKind::sendTimeout);
  }

  void sendProgress() {
    // Plain http has no encrypted signal, so upload progress may be the first sign of a
    // connection.
    connected();
    if (phase == Phase::sending) arm(client->options.sendTimeout, HttpErrorKind::sendTimeout);
  }

  void sent() {
    connected();
    // The end of the upload and requestSent can both lead here; the second call must not restart
    // the receive limit.
    if (phase != Phase::sending) return;
    phase = Phase::receiving;
    arm(client->options.receiveTimeout, HttpErrorKind::receiveTimeout);
  }

  void receiveProgress() {
    // A server may answer before the whole request was read, for example to refuse a large upload.
    // Its answer ends the send phase, and each further piece restarts the receive limit.
    if (phase == Phase::connecting || phase == Phase::sending) sent();
    if (phase == Phase::receiving) arm(client->options.receiveTimeout, HttpErrorKind::receiveTimeout);
  }

  void finished() {
    // The signal and the direct check at the end of Impl::exchange can both call this, and the
    // completer may be completed only once.
    if (phase == Phase::done) return;
    auto self = shared_from_this();  // the reply's connections may hold the last reference
    phase = Phase::done;
    timer.cancel();
    deadline.cancel();
    QNetworkReply* r = reply.data();
    // Erased before the future completes, so whatever runs on completion already sees inFlight()
    // without this exchange.
    client->live.erase(this);

    try {
      // What readAnswer throws becomes the future's error, since exceptions must not pass through
      // Qt's signal delivery.
      completer.complete(readAnswer(r));
    } catch (...) {
      completer.completeError(std::current_exception());
    }
    if (r) {
      // Disconnecting frees the lambdas that hold this exchange. The reply is deleted later
      // because this may be running inside its own signal.
      r->disconnect();
      r->deleteLater();
    }
    io.release();
    client->exchangeEnded();
  }

  RawAnswer readAnswer(QNetworkReply* r) {
    const auto& options = client->options;
    // The order matters: the size cap and the total limit also set abortedFor, so testing that
    // first would report them as a cancellation or an idle time-out.
    if (tooLarge) {
      throw HttpException::tooLarge(options.maxBodyBytes);
    }
    if (pastDeadline) {
      throw HttpException(HttpErrorKind::receiveTimeout, "Receive time-out: the exchange was not complete within " +
                                                             millis(*options.totalTimeout) + " ms");
    }
    if (abortedFor) {
      // The limits read below are present, because a time-out of a given kind is armed only when
      // its limit is set.
      switch (*abortedFor) {
        case HttpErrorKind::connectionTimeout:
          throw HttpException(*abortedFor, "Connect time-out: no connection was made within " +
                                               millis(*options.connectTimeout) + " ms");
        case HttpErrorKind::sendTimeout:
          throw HttpException(*abortedFor,
                              "Send time-out: the request was not sent within " + millis(*options.sendTimeout) + " ms");
        case HttpErrorKind::receiveTimeout:
          throw HttpException(*abortedFor, "Receive time-out: no data was received within " +
                                               millis(*options.receiveTimeout) + " ms");
        default:
          throw HttpException(HttpErrorKind::cancel, "The request was cancelled");
      }
    }
    if (!r) throw HttpException(HttpErrorKind::cancel, "The request was cancelled");

    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto code = r->error();
    // Qt reports statuses of 400 and above as errors too; those are answers here.
    const bool transportError = code != QNetworkReply::NoError && (static_cast<int>(code) < 100 || !status.isValid());
    // Codes below 100 are network failures even if a status had arrived, such as a connection lost
    // within the body. A 404 comes with code 203 and a status and stays an answer; an unsupported
    // scheme, code 301 without a status, is a failure.
    if (transportError) throw transportFailure(code, url, sslErrors);
    // A reply that ended without error but also without a status line is treated as invalid HTTP.
    if (!status.isValid()) throw transportFailure(QNetworkReply::ProtocolFailure, url, sslErrors);

    RawAnswer answer;
    answer.statusCode = status.toInt();
    answer.statusMessage = r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    for (const auto& [name, value] : r->rawHeaderPairs()) answer.headers.append(name.toStdString(), value.toStdString());
    answer.bytes = r->readAll().toStdString();
    return answer;
  }
};

// Starts one request and returns the future that finished() completes. Redirects and statuses are
// left to perform.
async::Future<RawAnswer> HttpClient::Impl::exchange(const std::string& method, const QUrl& url,
                                                    const HttpHeaders& headers, const std::optional<std::string>& body) {
  auto ex = std::make_shared<Exchange>();
  ex->client = shared_from_this();
  ex->url = url;

  // An injected fault fails the future before a manager, timer or live entry exists, and perform
  // then handles it like a real connection failure.
  if (auto failure = injectedFailureFor(hostOf(url))) {
    ex->completer.completeError(std::make_exception_ptr(injectedException(*failure, hostOf(url))));
    return ex->completer.future();
  }

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // Manual handling keeps Qt's cookie jar out of it: cookies are neither stored nor added, and a
  // Cookie header is sent only if the request carries one.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  // Zero turns off Qt's own transfer time-out. It would abort the reply without setting
  // abortedFor, and the failure would not be reported as a time-out.
  request.setTransferTimeout(0);
  // Only https needs this, so a client that speaks plain http never loads certificate files or
  // waits for the system's authorities.
  if (url.scheme().compare("https", Qt::CaseInsensitive) == 0) request.setSslConfiguration(tlsConfiguration());
  for (const auto& [name, value] : headers.entries()) {
    request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }

  ex->io = async::Scheduler::current().beginIo();
  live.insert(ex.get());
  // Armed before Qt gets the request, so the connect limit also covers the name lookup and, for
  // https, the handshake up to `encrypted`.
  ex->arm(options.connectTimeout, HttpErrorKind::connectionTimeout);
  ex->armDeadline();

  auto& net = network();
  QNetworkReply* reply = nullptr;
  if (!body && method == "GET") {
    reply = net.get(request);
  } else if (!body && method == "HEAD") {
    reply = net.head(request);
  } else {
    reply = net.sendCustomRequest(request, QByteArray::fromStdString(method),
                                  body ? QByteArray::fromStdString(*body) : QByteArray());
  }
  ex->reply = reply;

  // Each connection holds the exchange; they all go when the reply does.
  QObject::connect(reply, &QNetworkReply::encrypted, reply, [ex] { ex->connected(); });
  // requestSent may come as soon as the head is out; a body counts as sent
  // only once the upload progress reaches its end.
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [ex](qint64 sent, qint64 total) {
    // Nothing sent yet is no sign of a connection. After that, 400 of 1000 bytes restarts the send
    // limit and 1000 of 1000 begins the receive phase; an unknown total counts as progress only.
    if (sent <= 0) return;
    if (total > 0 && sent >= total) {
      ex->sent();
    } else {
      ex->sendProgress();
    }
  });
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [ex, hasBody = body && !body->empty()] {
    if (hasBody) {
      ex->sendProgress();
    } else {
      ex->sent();
    }
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [ex] { ex->receiveProgress(); });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [ex](qint64 received, qint64 total) {
    ex->receiveProgress();
    ex->checkSize(received, total);
  });
  // The errors are recorded and never ignored, so Qt goes on to fail the handshake.
  QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                   [ex](const QList<QSslError>& errors) { ex->sslErrors += errors; });
  QObject::connect(reply, &QNetworkReply::finished, reply, [ex] { ex->finished(); });
  // A reply may be finished already when it is returned. Should its signal still follow,
  // finished() ignores the second call.
  if (reply->isFinished()) ex->finished();
  return ex->completer.future();
}

namespace {

std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    if (!out.empty()) out += '&';
    // Everything but letters, digits and "-._~" is escaped, so a value cannot break the query
    // apart: key "q" with "a&b" gives "q=a%26b". Order and repeated keys are kept.
    out += QUrl::toPercentEncoding(QString::fromStdString(key)).toStdString();
    out += '=';
    out += QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
  }
  return out;
}

QUrl requestUrl(const std::string& baseUrl, const HttpRequest& request) {
  // An absolute path replaces the base URL. Otherwise the two are joined as they stand, so the
  // slash between them must come from one of them.
  std::string text = isAbsoluteHttpUrl(request.path) ? request.path : baseUrl + request.path;
  if (!request.query.empty()) {
    // The query has to come before the fragment: "/a?x=1#top" with y=2 becomes "/a?x=1&y=2#top".
    const auto fragment = text.find('#');
    std::string tail;
    if (fragment != std::string::npos) {
      tail = text.substr(fragment);
      text.erase(fragment);
    }
    text += (text.find('?') == std::string::npos ? "?" : "&") + encodeQuery(request.query) + tail;
  }
  QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(text), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
    throw HttpException(HttpErrorKind::unknown, "Unknown error: the request URL is not a valid http(s) URL");
  }
  return url;
}

// A JSON body decoded into response.body; text that is not JSON is kept as
// text and, when `strict`, fails the request.
void decodeJsonBody(HttpResponse& response, const std::string& bytes, bool strict) {
  // An empty or blank body is no format error, even when strict, since accepted answers such as a
  // 204 have none.
  if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) {
    response.body = nullptr;
    return;
  }
  try {
    response.body = json::decode(bytes);
  } catch (const json::JsonFormatError& e) {
    response.body = validUtf8(bytes);
    // Strict is set for accepted statuses only. An error page wrongly labelled as JSON therefore
    // still ends as a bad response, with its text in the body.
    if (strict) {
      throw HttpException(HttpErrorKind::unknown, "Unknown error: the answer is not valid JSON",
                          HttpCause{HttpCause::Type::format, e.message(), std::nullopt}, std::move(response));
    }
  }
}

// `keepJsonText`: an accepted JSON answer keeps its text for the caller to read.
HttpResponse decodeAnswer(RawAnswer raw, const QUrl& url, int redirects, bool strict, bool keepJsonText = false) {
  HttpResponse response;
  response.statusCode = raw.statusCode;
  response.statusMessage = std::move(raw.statusMessage);
  response.headers = std::move(raw.headers);
  response.url = url.toString().toStdString();
  response.redirectCount = redirects;
  if (isJsonContentType(response.headers.get("content-type"))) {
    // Here `strict` stands for an accepted status. The body stays unset until decodeKeptJson
    // parses the text; a blank text goes on to the normal path and becomes null.
    if (keepJsonText && strict && raw.bytes.find_first_not_of(" \t\r\n") != std::string::npos) {
      response.jsonText = std::move(raw.bytes);
      return response;
    }
    decodeJsonBody(response, raw.bytes, strict);
    return response;
  }
  response.body = validUtf8(raw.bytes);
  return response;
}

void logFailure(const std::string& method, const QUrl& url, const HttpException& error) {
  std::string line = "HTTP " + method + " " + loggableUrl(url) + " failed: " + std::string(kindName(error.kind()));
  if (error.response()) line += " (status " + std::to_string(error.response()->statusCode) + ")";
  if (error.cause()) line += " (" + error.cause()->text() + ")";
  logWarn(line);
}

std::string originOf(const QUrl& url) {
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
      .toString()
      .toStdString();
}

// A request that got no answer at all. A host that keeps failing the same way
// (a backup address with no name on this network) is logged once, not at
// every request; a closed client is no news about the host.
void logUnreachable(const std::string& method, const QUrl& url, const HttpException& error) {
  if (error.kind() == HttpErrorKind::cancel) {
    logFailure(method, url, error);
    return;
  }
  // The state leaves out the path, so two paths failing alike on one host count as the same
  // failure, while a refusal after a failed lookup is logged as new.
  std::string state(kindName(error.kind()));
  if (error.cause()) state += " (" + error.cause()->text() + ")";
  if (!HostStateLog::instance().failed(originOf(url), state)) return;
  logFailure(method, url, error);
  logWarn("HTTP " + originOf(url) + " is failing; further failures of this kind are not logged until it answers");
}

void noteAnswered(const QUrl& url) {
  // perform calls this before it looks at the status, so even a 500 ends a host's failing state.
  if (HostStateLog::instance().answered(originOf(url))) logOk("HTTP " + originOf(url) + " answers again");
}

// Sends one request, following redirects as the client's options say.
async::Future<HttpResponse> perform(std::shared_ptr<HttpClient::Impl> impl, HttpRequest request) {
  if (impl->closed) throw HttpException(HttpErrorKind::unknown, "Unknown error: the client was closed");
  // Copied so that the base URL and the redirect and acceptance rules stay the same across
  // suspensions. The time limits are read from the client by each exchange.
  const HttpClientOptions options = impl->options;
  QUrl url = requestUrl(options.baseUrl, request);
  std::string method = request.method;
  HttpHeaders headers = request.headers;
  std::optional<std::string> body;
  if (request.body) {
    body = request.body->dump();
    // A content type set by the caller, the client's headers or an interceptor is kept.
    if (!headers.contains("Content-Type")) headers.set("Content-Type", "application/json");
  }

  int redirects = 0;
  // Each pass sends one request. A followed redirect changes the URL, and where needed the method,
  // headers and body, then goes round again; anything else returns or throws.
  for (;;) {
    std::exception_ptr failure;
    std::optional<RawAnswer> raw;
    try {
      raw = co_await impl->exchange(method, url, headers, body);
    } catch (const HttpException& e) {
      logUnreachable(method, url, e);
      failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    noteAnswered(url);

    const int status = raw->statusCode;
    const auto location = raw->headers.get("location");
    // Other 3xx statuses, such as 304, and redirects without a Location go on as ordinary answers.
    const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                          location && !location->empty();
    if (redirect && options.redirects == RedirectMode::follow) {
      // Never returns: it moves the answer into the exception and throws. The checks below rely on
      // that, as the code after each of them assumes the test was passed.
      auto refuse = [&](std::string message) {
        HttpException error(HttpErrorKind::unknown, "Unknown error: the redirect was not followed",
                            HttpCause{HttpCause::Type::redirect, std::move(message), std::nullopt},
                            decodeAnswer(std::move(*raw), url, redirects, false));
        logFailure(method, url, error);
        throw error;
      };
      // With maxRedirects at 5, five redirects are followed and the sixth is refused.
      if (redirects >= options.maxRedirects) refuse("Redirect limit exceeded");
      const QUrl next = url.resolved(QUrl::fromEncoded(QByteArray::fromStdString(*location), QUrl::TolerantMode));
      const QString nextScheme = next.scheme().toLower();
      if (!next.isValid() || next.host().isEmpty() || (nextScheme != "http" && nextScheme != "https")) {
        refuse("Redirect to an invalid location");
      }
      // Going from http up to https is allowed; only the loss of encryption is refused.
      if (url.scheme().toLower() == "https" && nextScheme == "http") refuse("Redirect from HTTPS to HTTP refused");
      // Credentials stay with the origin they were meant for.
      if (!sameOrigin(url, next)) {
        // The removal lasts for the rest of the chain: a later redirect back to the first origin
        // does not bring the headers back.
        headers.remove("Authorization");
        headers.remove("X-API-Token");
      }
      // A POST answered with 301, 302 or 303 continues as a GET without its body, while 307 and
      // 308 repeat the method and body. HEAD stays HEAD throughout.
      if (status == 303 || ((status == 301 || status == 302) && method != "GET" && method != "HEAD")) {
        if (method != "HEAD") method = "GET";
        body.reset();
        // These describe the body just dropped and would be wrong for the request that follows.
        headers.remove("Content-Type");
        headers.remove("Content-Length");
      }
      url = next;
      ++redirects;
      continue;
    }

    const bool ok = accepted(options.acceptance, status);
    HttpResponse response = decodeAnswer(std::move(*raw), url, redirects, ok, request.keepJsonText);
    if (!ok) {
      // Read before the response is moved into the exception.
      std::string reason = response.statusMessage.empty() ? "" : " (" + response.statusMessage + ")";
      HttpException error(HttpErrorKind::badResponse,
                          "Bad response: the server answered with status " + std::to_string(status) + reason +
                              ", which this request does not accept",
                          std::nullopt, std::move(response));
      logFailure(method, url, error);
      throw error;
    }
    co_return response;
  }
}

async::Future<HttpResponse> sendOn(std::shared_ptr<HttpClient::Impl> impl, HttpRequest request, HttpClient self) {
  HttpRequest effective = request;
  // The client's headers form the base and the request's are merged onto them. Each interceptor
  // then gets the result of the one before.
  effective.headers = impl->options.headers;
  effective.headers.mergeFrom(request.headers);
  // Iterating over a copy keeps the loop valid if an interceptor is added while one is awaited.
  const auto requestInterceptors = impl->requestInterceptors;
  for (const auto& interceptor : requestInterceptors) effective = co_await interceptor(effective);

  std::exception_ptr failure;
  try {
    // Request interceptors run outside this block, so what they throw goes straight to the caller
    // without passing the error interceptors.
    co_return co_await perform(impl, effective);
  } catch (const HttpException&) {
    // C++ does not allow co_await inside a handler, so the failure is stored and the interceptors
    // are awaited after the block.
    failure = std::current_exception();
  }

  const auto errorInterceptors = impl->errorInterceptors;
  for (const auto& interceptor : errorInterceptors) {
    std::optional<HttpException> error;
    try {
      std::rethrow_exception(failure);
    } catch (const HttpException& e) {
      error.emplace(e);
    } catch (...) {
      break;  // an interceptor replaced it with another kind of failure: pass that on
    }
    std::optional<HttpResponse> resolved;
    try {
      resolved = co_await interceptor(*error, effective, self);
    } catch (...) {
      // The new failure replaces the old one for the interceptors that follow, and for the caller
      // if none resolves it.
      failure = std::current_exception();
      continue;
    }
    // The first response ends the chain. An interceptor that returns nothing passes the same
    // failure on.
    if (resolved) co_return std::move(*resolved);
  }
  std::rethrow_exception(failure);
}

}  // namespace

HttpResponse decodeKeptJson(HttpResponse response) {
  // Counterpart of keepJsonText; a response without kept text comes back unchanged. Only accepted
  // answers keep their text, so decoding is strict and invalid JSON throws.
  if (!response.jsonText) return response;
  const std::string text = std::move(*response.jsonText);
  response.jsonText.reset();
  decodeJsonBody(response, text, true);
  return response;
}

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

const std::string& HttpClient::baseUrl() const { return impl_->options.baseUrl; }
// Affects requests that perform has not begun yet; those under way use their own copy of the
// options.
void HttpClient::setBaseUrl(std::string baseUrl) { impl_->options.baseUrl = std::move(baseUrl); }
const HttpHeaders& HttpClient::headers() const { return impl_->options.headers; }
void HttpClient::setHeader(std::string name, std::string value) {
  impl_->options.headers.set(std::move(name), std::move(value));
}
void HttpClient::removeHeader(std::string_view name) { impl_->options.headers.remove(name); }
const HttpClientOptions& HttpClient::options() const { return impl_->options; }

void HttpClient::addRequestInterceptor(RequestInterceptor interceptor) {
  impl_->requestInterceptors.push_back(std::move(interceptor));
}
void HttpClient::addErrorInterceptor(ErrorInterceptor interceptor) {
  impl_->errorInterceptors.push_back(std::move(interceptor));
}

async::Future<HttpResponse> HttpClient::send(HttpRequest request) {
  // Error interceptors get this handle as an argument (never stored in the
  // client), so a client never keeps itself alive.
  return sendOn(impl_, std::move(request), *this);
}

async::Future<HttpResponse> HttpClient::get(std::string path, std::vector<std::pair<std::string, std::string>> query,
                                            HttpHeaders headers) {
  HttpRequest request;
  request.method = "GET";
  request.path = std::move(path);
  request.query = std::move(query);
  request.headers = std::move(headers);
  return send(std::move(request));
}

async::Future<HttpResponse> HttpClient::post(std::string path, std::optional<Json> body, HttpHeaders headers) {
  HttpRequest request;
  request.method = "POST";
  request.path = std::move(path);
  // An absent body sends no bytes, and perform adds no content type for it.
  request.body = std::move(body);
  request.headers = std::move(headers);
  return send(std::move(request));
}

async::Future<HttpResponse> HttpClient::del(std::string path, std::optional<Json> body, HttpHeaders headers) {
  HttpRequest request;
  request.method = "DELETE";
  request.path = std::move(path);
  request.body = std::move(body);
  request.headers = std::move(headers);
  return send(std::move(request));
}

void HttpClient::close(bool force) {
  // Set before anything is aborted, so a request begun in response to an abort is refused. Without
  // force, running requests are left to finish.
  impl_->closed = true;
  if (force) {
    // Aborting finishes each exchange at once, which removes it from `live`.
    std::vector<std::weak_ptr<Exchange>> running;
    // Aborting erases entries from `live`, which would break a loop over the set itself. Weak
    // pointers also cover an exchange that is gone before its turn comes.
    for (Exchange* ex : impl_->live) running.push_back(ex->weak_from_this());
    for (auto& weak : running) {
      if (auto ex = weak.lock()) ex->abort(HttpErrorKind::cancel);
    }
  }
  if (impl_->live.empty()) {
    impl_->shutConnections();
  } else {
    impl_->shutPending = true;
  }
}

bool HttpClient::isClosed() const { return impl_->closed; }
int HttpClient::inFlight() const { return static_cast<int>(impl_->live.size()); }

int trustCaCertificates(const std::filesystem::path& pemFile) {
  // Loaded before the lock is taken, so a bad file throws with the list unchanged.
  auto certificates = loadPem(pemFile);
  (void)systemAuthorities();  // starts reading them beside the app's start
  std::lock_guard lock(trustMutex());
  extraTrusted() += certificates;
  return static_cast<int>(certificates.size());
}

void resetTrustedCaCertificates() {
  std::lock_guard lock(trustMutex());
  // Clients that have already built their TLS configuration keep the certificates in it.
  extraTrusted().clear();
}

// Blocks until the background read ends, and starts it if nothing has yet.
QList<QSslCertificate> systemCaCertificates() { return systemAuthorities().get(); }

std::string trustedCaCertificatesPem() {
  std::lock_guard lock(trustMutex());
  std::string pem;
  // Holds only the certificates added by trustCaCertificates, not the system's; empty when there
  // are none.
  for (const auto& certificate : extraTrusted()) pem += certificate.toPem().toStdString();
  return pem;
}

ScopedNetworkFault::ScopedNetworkFault(std::string host, InjectedFailure failure) : id_(nextFaultId()++) {
  faults().push_back(FaultEntry{id_, std::move(host), failure});
}

ScopedNetworkFault::~ScopedNetworkFault() {
  auto& all = faults();
  // Found by id, not by position, as other scopes may have added or removed entries since.
  all.erase(std::remove_if(all.begin(), all.end(), [&](const FaultEntry& e) { return e.id == id_; }), all.end());
}

}  // namespace selvane::platform::http
