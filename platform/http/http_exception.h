#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/http/http_message.h"

namespace selvane::platform::http {

// What went wrong with an exchange. The names (kindName) are the ones load
// diagnostics write into their evidence.
enum class HttpErrorKind {
  connectionTimeout,  // no connection within the connect time-out
  sendTimeout,        // the request was not sent within the send time-out
  receiveTimeout,     // no data within the receive time-out
  badCertificate,     // the server's certificate was refused
  badResponse,        // an answer with a status the acceptance rule refuses
  cancel,             // the client was closed (or the request withdrawn)
  connectionError,    // the connection failed: lookup, refused, reset, TLS ...
  unknown,            // anything else: bad URL, undecodable body, redirect limits
};

std::string_view kindName(HttpErrorKind kind);

// The underlying failure below the HTTP layer: a socket error, a TLS handshake
// error, a body that is not JSON. Its text reads like
// "SocketException: Connection refused (OS Error: Connection refused, errno = 111)".
struct HttpCause {
  enum class Type { socket, handshake, format, redirect, http };
  struct OsError {
    std::string message;
    int code = 0;
  };

  Type type = Type::socket;
  std::string message;
  std::optional<OsError> osError;

  // "SocketException", "HandshakeException", "FormatException",
  // "RedirectException", "HttpException".
  std::string_view typeName() const;
  std::string text() const;
};

// A failed exchange. Carries the kind, the answer when one came, and the
// underlying cause. Its text (what()) is the description followed by the
// cause's text; it never holds a header value, a body or a query string.
class HttpException : public std::runtime_error {
 public:
  HttpException(HttpErrorKind kind, std::string description, std::optional<HttpCause> cause = std::nullopt,
                std::optional<HttpResponse> response = std::nullopt);

  HttpErrorKind kind() const { return kind_; }
  const std::string& description() const { return description_; }
  const std::optional<HttpCause>& cause() const { return cause_; }
  const std::optional<HttpResponse>& response() const { return response_; }
  std::optional<int> statusCode() const {
    return response_ ? std::optional<int>(response_->statusCode) : std::nullopt;
  }

  // An answer over the client's body cap (HttpClientOptions::maxBodyBytes):
  // unknown, "the answer is larger than N bytes", with the cap kept.
  static HttpException tooLarge(std::size_t limit);
  // The cap an answer went over, for a tooLarge failure.
  std::optional<std::size_t> bodyLimit() const { return bodyLimit_; }

 private:
  HttpErrorKind kind_;
  std::string description_;
  std::optional<HttpCause> cause_;
  std::optional<HttpResponse> response_;
  std::optional<std::size_t> bodyLimit_;
};

}  // namespace selvane::platform::http
