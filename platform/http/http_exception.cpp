/*
 * Builds the exception for a failed request, fixing its what() text at construction: the
 * description and, when there is a cause, a second line rendered from it. Kind, description, cause
 * and response are also stored separately, so handling need not parse that text.
 */
#include "platform/http/http_exception.h"

namespace selvane::platform::http {

std::string_view kindName(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::connectionTimeout:
      return "connectionTimeout";
    case HttpErrorKind::sendTimeout:
      return "sendTimeout";
    case HttpErrorKind::receiveTimeout:
      return "receiveTimeout";
    case HttpErrorKind::badCertificate:
      return "badCertificate";
    case HttpErrorKind::badResponse:
      return "badResponse";
    case HttpErrorKind::cancel:
      return "cancel";
    case HttpErrorKind::connectionError:
      return "connectionError";
    case HttpErrorKind::unknown:
      return "unknown";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "unknown";
}

std::string_view HttpCause::typeName() const {
  switch (type) {
    case Type::socket:
      return "SocketException";
    case Type::handshake:
      return "HandshakeException";
    case Type::format:
      return "FormatException";
    case Type::redirect:
      return "RedirectException";
    case Type::http:
      return "HttpException";
  }
  return "Exception";
}

// For example, a socket cause with message "refused" and OS error 111 "Connection refused" gives
// "SocketException: refused (OS Error: Connection refused, errno = 111)".
std::string HttpCause::text() const {
  std::string out(typeName());
  out += ": ";
  out += message;
  if (osError) {
    out += " (OS Error: " + osError->message + ", errno = " + std::to_string(osError->code) + ")";
  }
  return out;
}

namespace {
std::string fullText(const std::string& description, const std::optional<HttpCause>& cause) {
  if (!cause) return description;
  return description + "\nError: " + cause->text();
}
}  // namespace

// The base class is initialised first, so fullText reads description and cause before the members
// move from them.
HttpException::HttpException(HttpErrorKind kind, std::string description, std::optional<HttpCause> cause,
                             std::optional<HttpResponse> response)
    : std::runtime_error(fullText(description, cause)),
      kind_(kind),
      description_(std::move(description)),
      cause_(std::move(cause)),
      response_(std::move(response)) {}

// The limit is kept as a number too; without a cause, what() is just the description.
HttpException HttpException::tooLarge(std::size_t limit) {
  HttpException e(HttpErrorKind::unknown, "Unknown error: the answer is larger than " + std::to_string(limit) + " bytes");
  e.bodyLimit_ = limit;
  return e;
}

}  // namespace selvane::platform::http
