#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_exception.h"
#include "platform/http/http_headers.h"
#include "platform/http/http_message.h"
#include "toolkit/async/future.h"
#include "toolkit/async/scheduler.h"

namespace selvane::platform::http {

class HttpClient;

// Whether a 3xx answer is followed.
enum class RedirectMode {
  follow,     // followed up to maxRedirects times, never from HTTPS to HTTP
  doNotFollow // a 3xx is the answer
};

// Which statuses count as success; any other status fails as badResponse.
enum class Acceptance {
  successOnly,  // 200 to 299
  below400,     // every status below 400
};

// Bodies of ordinary answers are small; the server catalogue is the big one:
// the app is meant to hold 100,000 nodes, about 69 MB as the backend writes
// them, and the cap leaves room above that.
inline constexpr std::size_t kDefaultMaxBodyBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kCatalogueMaxBodyBytes = 96 * 1024 * 1024;

struct HttpClientOptions {
  // Prefix of every relative request path, joined by concatenation.
  std::string baseUrl;
  // No value: no limit on that phase.
  std::optional<async::Duration> connectTimeout;
  std::optional<async::Duration> sendTimeout;
  std::optional<async::Duration> receiveTimeout;
  // The whole exchange, from sending to the last byte of the answer (each
  // redirect is an exchange of its own). Fails as a receive time-out.
  std::optional<async::Duration> totalTimeout = std::chrono::minutes(2);
  // The largest answer body taken; a larger one (or one announced larger)
  // fails at once as unknown, "the answer is larger than N bytes".
  std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
  RedirectMode redirects = RedirectMode::follow;
  int maxRedirects = 5;
  Acceptance acceptance = Acceptance::successOnly;
  // Default headers, in the order they go on the wire.
  HttpHeaders headers;
  // PEM files of further certificate authorities this client trusts, beside
  // the system's and those trusted process-wide (trustCaCertificates).
  std::vector<std::filesystem::path> trustedCaFiles;
};

// Runs before every request of the client; returns the request to send.
using RequestInterceptor = std::function<async::Future<HttpRequest>(HttpRequest request)>;

// Runs after every failed request of the client, in the order added. Returns
// an answer to settle the request with (after repeating it on `client`, say),
// or nothing to let the failure pass on. A failure it raises replaces the
// original one.
using ErrorInterceptor = std::function<async::Future<std::optional<HttpResponse>>(
    HttpException error, HttpRequest request, HttpClient client)>;

// An HTTP/1.1 client over Qt Network. Copies are handles to one client; a
// request in flight keeps its client alive, so replacing a client never
// disturbs requests already under way.
//
// Time-outs run on the scheduler: connect (until the connection is made,
// TLS included), send (between upload steps until the request is sent) and
// receive (between download steps until the answer is complete), and one
// overall deadline for the whole exchange beside them. Every
// exchange is marked as real I/O in flight while it runs.
//
// TLS errors are never ignored. Cookies are neither stored nor sent, no proxy
// is used, answers are never cached.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  const std::string& baseUrl() const;
  void setBaseUrl(std::string baseUrl);

  // The default headers; changes apply to requests sent afterwards.
  const HttpHeaders& headers() const;
  void setHeader(std::string name, std::string value);
  void removeHeader(std::string_view name);

  const HttpClientOptions& options() const;

  void addRequestInterceptor(RequestInterceptor interceptor);
  void addErrorInterceptor(ErrorInterceptor interceptor);

  // Sends the request through the interceptors. Fails with HttpException.
  async::Future<HttpResponse> send(HttpRequest request);

  async::Future<HttpResponse> get(std::string path, std::vector<std::pair<std::string, std::string>> query = {},
                                  HttpHeaders headers = {});
  async::Future<HttpResponse> post(std::string path, std::optional<Json> body, HttpHeaders headers = {});
  async::Future<HttpResponse> del(std::string path, std::optional<Json> body = std::nullopt, HttpHeaders headers = {});

  // Closes the client: later requests fail. With `force`, requests still in
  // flight fail with the cancel kind at once; the open connections are shut
  // either way (without `force`, once the last request in flight is done).
  void close(bool force = false);
  bool isClosed() const;

  // How many exchanges of this client are on the network now.
  int inFlight() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The answer as a request that kept nothing would have it: a kept JSON text
// (HttpRequest::keepJsonText) decoded into body. Text that is not JSON fails
// as the request would have failed, with the same HttpException.
HttpResponse decodeKeptJson(HttpResponse response);

// Adds the certificates of a PEM file to those every client trusts, beside
// the system's. Fails with std::runtime_error when the file holds none.
// Returns how many were added.
int trustCaCertificates(const std::filesystem::path& pemFile);
// Forgets every certificate added with trustCaCertificates.
void resetTrustedCaCertificates();

}  // namespace selvane::platform::http
