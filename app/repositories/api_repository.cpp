/*
 * Sends the account requests to the backend and turns each outcome into a parsed result or an
 * ApiException with a displayable text. A call copies the client, builds its JSON body with a
 * small helper and awaits the request. Failures are kept in a local and thrown after the catch
 * block: accountFailure words those of login and sign-up, handleError those of sync and deletion,
 * and password reset picks its own text. Where a response is available, the server's own message
 * is preferred to a fixed sentence.
 */
#include "app/repositories/api_repository.h"

#include <QString>
#include <QUrl>

#include "app/core/api/api_exception.h"
#include "app/core/api/bearer_token.h"
#include "app/core/api/deleted_accounts.h"
#include "app/core/config/app_config.h"
#include "app/core/models/untrusted_text.h"
#include "platform/json/json_read.h"
#include "platform/time/date_time.h"

namespace selvane::app {

namespace {

using namespace std::chrono_literals;
namespace http = platform::http;
namespace js = platform::json;
using Json = ApiRepository::Json;

// Fallback texts for when the answer brings no message. kBadCredentials and kSignUpFailed also
// cover an answer without token or user, and kResetSent is the one success text.
constexpr const char* kNetworkError = "Network error: cannot reach the server. Check your connection or server address.";
constexpr const char* kServerError = "Server error: the server failed to respond. Please try again later.";
constexpr const char* kBadCredentials = "Incorrect email or password.";
constexpr const char* kSignUpFailed = "Sign-up failed. Please try again.";
constexpr const char* kResetFailed = "Failed to send password reset email.";
constexpr const char* kResetSent = "If an account with this email exists, a password reset link has been sent.";

http::HttpClientOptions clientOptions(std::string baseUrl) {
  http::HttpClientOptions options;
  options.baseUrl = std::move(baseUrl);
  options.connectTimeout = 30s;
  options.receiveTimeout = 30s;
  options.headers = http::HttpHeaders{
      {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"X-API-Token", AppConfig::apiKey()}};
  return options;
}

// The answer body's "message" when the body is an object holding a non-null one.
std::optional<std::string> messageOf(const http::HttpException& error) {
  // Without a response there is no body to read; the caller then picks its own sentence.
  if (!error.response()) return std::nullopt;
  const Json* message = js::member(error.response()->body, "message");
  if (!message) return std::nullopt;
  return cleanUntrustedText(js::textForm(*message), true);
}

// Expects {"data": {"token": ..., "user": {...}}}. A missing data object leaves both optionals
// empty, so every gap ends in the one exception below with the caller's text.
NativeAuthResult parseNativeAuthResult(const Json& body, const char* failureMessage) {
  std::optional<std::string> token;
  std::optional<Json> user;
  if (auto data = body.is_object() ? js::strictObject(body, "data") : std::nullopt) {
    token = js::strictString(*data, "token");
    user = js::strictObject(*data, "user");
  }
  if (!token || !user) throw ApiException(failureMessage);
  // The time of this sign-in on the device, not the server's idea of it.
  (*user)["last_login_at"] = platform::DateTime::now().toIso8601String();
  return NativeAuthResult{*token, UserModel::fromMap(*user)};
}

// The account failure for a failed login (`signUp` false) or sign-up.
ApiException accountFailure(const http::HttpException& error, bool signUp) {
  // The first e-mail error of a sign-up wins over the general message: {"message": "Invalid",
  // "errors": {"email": ["Taken"]}} gives "Taken".
  if (signUp && error.response()) {
    const Json& body = error.response()->body;
    if (const Json* errors = js::member(body, "errors"); errors && errors->is_object()) {
      // A malformed or empty list falls through to the next rule.
      if (const Json* email = js::member(*errors, "email"); email && email->is_array() && !email->empty()) {
        return ApiException(js::textForm((*email)[0]));
      }
    }
  }
  // The order matters: the server's message first, then the case of no response, and only then the
  // status, which needs a response to read. Without a message, a login answered 401 gives
  // kBadCredentials and one answered 503 gives kServerError.
  if (auto message = messageOf(error)) return ApiException(*message);
  if (!error.response()) return ApiException(kNetworkError);
  if (error.response()->statusCode < 500) return ApiException(signUp ? kSignUpFailed : kBadCredentials);
  return ApiException(kServerError);
}

// Rethrows the captured exception to sort it by type, so it accepts whatever a catch (...) stored.
// The pointer must not be null; both callers test it first.
ApiException handleError(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const http::HttpException& e) {
    switch (e.kind()) {
      case http::HttpErrorKind::connectionTimeout:
      case http::HttpErrorKind::sendTimeout:
      case http::HttpErrorKind::receiveTimeout:
        return ApiException("Connection timeout. Please check your internet connection.");
      case http::HttpErrorKind::badResponse: {
        // A 422 with the message "Name required" reads "Server error (422): Name required";
        // without a message the fixed text follows the colon.
        const std::string status = e.statusCode() ? std::to_string(*e.statusCode()) : "null";
        return ApiException("Server error (" + status + "): " + messageOf(e).value_or("Server error occurred"));
      }
      case http::HttpErrorKind::cancel:
        return ApiException("Request was cancelled");
      case http::HttpErrorKind::connectionError:
        return ApiException("No internet connection. Please check your network.");
      default:
        return ApiException("An unexpected error occurred: " + e.description());
    }
  } catch (const std::exception& e) {
    return ApiException(std::string("An unexpected error occurred: ") + e.what());
  } catch (...) {
    return ApiException("An unexpected error occurred: unknown error");
  }
}

Json credentials(const std::string& email, const std::string& password) {
  return Json{{"email", email}, {"password", password}};
}
Json registration(const std::string& name, const std::string& email, const std::string& password) {
  return Json{{"name", name}, {"email", email}, {"password", password}};
}
Json emailOnly(const std::string& email) { return Json{{"email", email}}; }
Json confirmation() { return Json{{"confirm", "YES"}}; }

}  // namespace

// baseUrl_ is declared before client_ in the class, so it is already built when clientOptions
// copies it. Swapping the two members would read an unconstructed string.
ApiRepository::ApiRepository() : baseUrl_(AppConfig::apiBaseUrl()), client_(clientOptions(baseUrl_)) {}

void ApiRepository::setAuthToken(const std::string& token) { client_.setHeader("Authorization", "Bearer " + token); }
void ApiRepository::clearAuthToken() { client_.removeHeader("Authorization"); }

async::Future<NativeAuthResult> ApiRepository::loginNative(std::string email, std::string password) {
  // After this copy the coroutine uses no member of the repository, so a repository released
  // during the request is not read again. The other requests do the same.
  auto client = client_;
  std::optional<http::HttpResponse> response;
  std::optional<http::HttpException> failure;
  try {
    response = co_await client.post("/api/v1/auth/login", credentials(email, password));
  } catch (const http::HttpException& e) {
    failure = e;
  }
  if (failure) throw accountFailure(*failure, /*signUp=*/false);
  // Reached only when the request raised nothing, so response holds a value here.
  co_return parseNativeAuthResult(response->body, kBadCredentials);
}

async::Future<NativeAuthResult> ApiRepository::registerNative(std::string email, std::string password,
                                                              std::string name) {
  auto client = client_;
  std::optional<http::HttpResponse> response;
  std::optional<http::HttpException> failure;
  try {
    response = co_await client.post("/api/v1/auth/register", registration(name, email, password));
  } catch (const http::HttpException& e) {
    failure = e;
  }
  if (failure) throw accountFailure(*failure, /*signUp=*/true);
  co_return parseNativeAuthResult(response->body, kSignUpFailed);
}

async::Future<std::string> ApiRepository::forgotPassword(std::string email) {
  auto client = client_;
  std::optional<http::HttpResponse> response;
  std::optional<http::HttpException> failure;
  try {
    response = co_await client.post("/api/v1/auth/password-reset", emailOnly(email));
  } catch (const http::HttpException& e) {
    failure = e;
  }
  // Unlike login, a lost connection gets no sentence of its own here: without a server message it
  // is kResetFailed.
  if (failure) throw ApiException(messageOf(*failure).value_or(kResetFailed));
  const Json& body = response->body;
  // An answer that raised nothing is not yet a success: "success" must be the JSON boolean true,
  // so the string "true" or the number 1 is refused. contains comes first because operator[] on a
  // const object must not be given a missing key.
  const bool ok = body.is_object() && body.contains("success") && body["success"] == true;
  std::optional<std::string> message = body.is_object() ? js::strictString(body, "message") : std::nullopt;
  if (message) message = cleanUntrustedText(*message, true);
  if (!ok) throw ApiException(message.value_or(kResetFailed));
  co_return message.value_or(kResetSent);
}

async::Future<Json> ApiRepository::syncUser(UserModel user) {
  auto client = client_;
  std::exception_ptr failure;
  Json body;
  try {
    auto response = co_await client.post("/api/v1/auth/sync", user.toMap());
    // Inside the try, so that a body expectObject rejects also leaves as an ApiException.
    body = js::expectObject(response.body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw handleError(failure);
  co_return body;
}

async::Future<void> ApiRepository::deleteUser(std::string userId) {
  auto client = client_;
  std::exception_ptr failure;
  try {
    // The stored token is read only when the identity service gives none or an empty one. A
    // failure while reading either ends in the catch blocks below, like a failed request.
    std::optional<std::string> token = co_await identityIdToken();
    if (!token || token->empty()) token = co_await storedAuthToken();
    http::HttpHeaders headers;
    if (token && !token->empty()) headers.set("Authorization", "Bearer " + *token);
    // Encoding keeps the id a single path segment: "a/b" becomes "a%2Fb".
    const std::string path =
        "/api/v1/user/account/" + QUrl::toPercentEncoding(QString::fromStdString(userId)).toStdString();
    co_await client.del(path, confirmation(), headers);
    // Must follow the awaited deletion. Noted earlier, the id would let a first 404 pass as
    // success in the check below.
    noteAccountDeleted(userId);
  } catch (const http::HttpException& e) {
    // Already gone only when this process deleted it a moment ago (the
    // settings screen); a first deletion answered "not found" failed.
    if (e.statusCode() != 404 || !wasAccountDeleted(userId)) failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw handleError(failure);
}

}  // namespace selvane::app
