// Loading the node catalogue: retries, the legacy fallback, and the report of
// every failure class, against the devserver.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include "app/core/api/api_service.h"
#include "platform/http/network_fault_injection.h"
#include "tests/app/core/api/backend_fixture.h"

namespace selvane::app {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;
using Json = nlohmann::ordered_json;

class CatalogueTest : public testing::BackendFixture {
 public:
  // The template takes the future of either load call without naming its value type.
  template <class Servers>
  ServerListLoadException loadFailure(const async::Future<Servers>& load) {
    return failureOf<ServerListLoadException>(load);
  }
  std::string refusedUrl() {
    // A port nobody listens on: bind, learn the port, close.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. It must be read before close, because serverPort
    // gives 0 once the socket no longer listens.
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return "https://127.0.0.1:" + std::to_string(port);
  }
};

TEST_F(CatalogueTest, LoadsTheProtocolCatalogueAndTheLegacyListInBothRowForms) {
  auto servers = loop.run(ApiService::instance().getServersWithProtocols());
  ASSERT_EQ(servers.size(), 64u);
  EXPECT_EQ(requestCount(ApiService::kProtocolsPath), 1);
  // No legacy request may appear here: the fallback belongs to a failed protocol load only.
  EXPECT_EQ(requestCount(ApiService::kLegacyListPath), 0);
  // The catalogue request carries the configured headers and token.
  const auto request = lastRequest(ApiService::kProtocolsPath);
  EXPECT_EQ(headerOf(request, "X-API-Token"), testing::kApiToken);
  EXPECT_EQ(headerOf(request, "User-Agent"), "SelvaneVPN/3.0.0");
  EXPECT_FALSE(headerOf(request, "Authorization"));

  auto legacy = loop.run(ApiService::instance().getServers());
  // The size is asserted, not just expected, because front() on an empty vector is undefined.
  ASSERT_EQ(legacy.size(), 64u);
  EXPECT_EQ(legacy.front().id, servers.front().id);

  // A bare array and a {"data": [...]} body both load.
  server().addFault({{"path", ApiService::kLegacyListPath}, {"times", 1}, {"body", R"({"data": [{"id": 5}]})"}});
  // The fault is limited to one use, so it is spent here and cannot answer the next load. The
  // numeric id 5 comes back as the text "5".
  auto wrapped = loop.run(ApiService::instance().getServers());
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_EQ(wrapped[0].id, "5");
  server().addFault({{"path", ApiService::kLegacyListPath}, {"times", 1}, {"body", "[]"}});
  EXPECT_TRUE(loop.run(ApiService::instance().getServers()).empty());
}

TEST_F(CatalogueTest, ThreeProtocolFailuresWaitTwoThenFourSecondsAndFallBackToTheLegacyList) {
  // Without "times" the fault keeps answering, so all three protocol attempts get a 503. It names
  // only the protocol path, which leaves the legacy list working for the fallback.
  server().addFault({{"path", ApiService::kProtocolsPath}, {"status", 503}});
  const auto started = loop.now();
  auto servers = loop.run(ApiService::instance().getServersWithProtocols());
  EXPECT_EQ(servers.size(), 64u);
  EXPECT_EQ(requestCount(ApiService::kProtocolsPath), 3);
  EXPECT_EQ(requestCount(ApiService::kLegacyListPath), 1);
  // The two pauses add up to 2 + 4 = 6 seconds. The upper bound leaves no room for another pause
  // of two seconds, such as one before the fallback.
  EXPECT_GE(loop.now() - started, 6s);
  EXPECT_LT(loop.now() - started, 7s);
}

TEST_F(CatalogueTest, AnswersOf503EverywhereEndAfterOneLegacyAttempt) {
  server().addFault({{"path", "/api/v1/*"}, {"status", 503}});
  auto error = loadFailure(ApiService::instance().getServersWithProtocols());
  // Three protocol attempts and one legacy attempt make four entries. A 503 is retried on the
  // protocol path but ends the legacy load at once, and attempt numbers start again at 1 for the
  // second endpoint.
  ASSERT_EQ(error.diagnostics().size(), 4u);
  const std::vector<std::pair<std::string, int>> expected = {{ApiService::kProtocolsPath, 1},
                                                             {ApiService::kProtocolsPath, 2},
                                                             {ApiService::kProtocolsPath, 3},
                                                             {ApiService::kLegacyListPath, 1}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& d = error.diagnostics()[i];
    EXPECT_EQ(d.endpoint, expected[i].first);
    EXPECT_EQ(d.attempt, expected[i].second);
    EXPECT_EQ(d.code, "HTTP_503");
    EXPECT_EQ(d.stage, "request");
    EXPECT_EQ(d.statusCode, 503);
    EXPECT_EQ(d.summary, "节点接口返回 HTTP 503，未成功取得节点列表。");
    EXPECT_EQ(d.advice, "检查后台应用及反向代理错误日志。");
    EXPECT_TRUE(d.capturedAt.isUtc());
  }
  // The evidence describes the body by its type and content type and does not quote it.
  EXPECT_EQ(error.diagnostics()[0].evidence,
            "exception=HttpException; http-error=badResponse; body-type=Map<String, dynamic>; "
            "content-type=application/json");
}

// One attempt of the legacy list per case: failures that are not connection-level end it.
struct SingleAttemptCase {
  const char* name;
  // The answer to inject, without its path: the loop adds the legacy path to a copy.
  Json fault;
  const char* code;
  const char* stage;
  std::optional<int> status;
  // Only the beginning of the advice and the end of the evidence are compared, so a case states
  // just the part that sets it apart.
  const char* adviceStart;
  const char* evidenceEnd;
};

TEST_F(CatalogueTest, EachAnswerFailureIsClassifiedFromOneAttempt) {
  // The stage tells how far an answer got. A body that arrives but is no usable list, such as 42
  // or an object with only "servers", fails in "parse"; malformed JSON already fails in "request",
  // though its status is 200 too. A 204 counts as a failure although it is a 2xx status, and a 301
  // is reported instead of followed.
  const std::vector<SingleAttemptCase> cases = {
      {"servers key", {{"body", R"({"servers": []})"}}, "RESPONSE_FORMAT", "parse", 200, "检查 API 是否返回 HTML",
       "body-type=Map<String, dynamic>; content-type=application/json"},
      {"text body", {{"body", "<html>captcha</html>"}, {"content_type", "text/html; charset=utf-8"}},
       "RESPONSE_FORMAT", "parse", 200, "检查 API 是否返回 HTML", "body-type=String; content-type=text/html"},
      {"number body", {{"body", "42"}}, "RESPONSE_FORMAT", "parse", 200, "检查 API", "body-type=int; content-type=application/json"},
      {"integer is_full", {{"body", R"([{"id": 1, "is_full": 1}])"}}, "RESPONSE_FORMAT", "parse", 200, "检查 API",
       "actual-type=int; expected-type=bool?"},
      {"malformed JSON", {{"malformed", true}}, "RESPONSE_FORMAT", "request", 200, "检查 API",
       "cause=FormatException; body-type=String; content-type=application/json"},
      {"rate limited", {{"retry_after", "3"}}, "HTTP_429", "request", 429, "接口限流", "content-type=application/json"},
      {"redirect", {{"status", 301}, {"location", "https://elsewhere.invalid/api/v1/list"}}, "HTTP_301", "request",
       301, "接口发生重定向", "content-type=application/json"},
      {"no content", {{"status", 204}, {"body", ""}}, "HTTP_204", "request", 204, "根据此状态码检查后台访问日志。",
       "http-error=badResponse; body-type=String"},
      {"forbidden", {{"status", 403}}, "HTTP_403", "request", 403, "服务器拒绝此请求", "content-type=application/json"},
      {"not found", {{"status", 404}}, "HTTP_404", "request", 404, "核对后台 API 路由", "content-type=application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by the cases, so the previous fault must go before the next is added,
    // and the request log must be empty for the count of 1 below to concern this case alone.
    server().clearFaults();
    server().clearRequests();
    Json fault = c.fault;
    fault["path"] = ApiService::kLegacyListPath;
    server().addFault(fault);
    auto error = loadFailure(ApiService::instance().getServers());
    ASSERT_EQ(error.diagnostics().size(), 1u);
    const auto& d = error.diagnostics()[0];
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.stage, c.stage);
    EXPECT_EQ(d.statusCode, c.status);
    // rfind with position 0 can match only at the start, so a result of 0 means the advice begins
    // with this text.
    EXPECT_EQ(d.advice.rfind(c.adviceStart, 0), 0u) << d.advice;
    EXPECT_TRUE(d.evidence.ends_with(c.evidenceEnd)) << d.evidence;
    // The catalogue's own retrying replaces the client's: a 429 is asked once.
    EXPECT_EQ(requestCount(ApiService::kLegacyListPath), 1);
  }
}

// The base URL comes from a callable so that a failure is set up only when its own case runs,
// after the previous one was cleared.
struct ConnectionCase {
  const char* name;
  std::function<std::string(CatalogueTest&)> baseUrl;  // sets up the failure, gives the base URL
  const char* code;
  // Searched for anywhere in the evidence. The positive os-error values are Linux errno numbers,
  // such as 111 for a refused connection and 104 for a reset one, so these expectations are tied
  // to that platform.
  const char* evidenceItem;
};

TEST_F(CatalogueTest, ConnectionLevelFailuresAreTriedThreeTimesTwoThenFourSecondsApart) {
  // Both objects are declared outside the lambdas that fill them, because the failure must last
  // through three attempts. A guard or server local to a lambda would be gone before the load
  // began.
  std::optional<http::ScopedNetworkFault> injected;
  std::unique_ptr<devserver::testing::DevServerProcess> expired;
  const std::vector<ConnectionCase> cases = {
      {"DNS", [&](CatalogueTest&) {
         injected.emplace("api.selvane.invalid", http::InjectedFailure::hostLookup);
         return std::string("https://api.selvane.invalid");
       }, "DNS_LOOKUP", "os-error=-2"},
      {"permission", [&](CatalogueTest&) {
         injected.emplace("api.selvane.invalid", http::InjectedFailure::permissionDenied);
         return std::string("https://api.selvane.invalid");
       }, "NETWORK_PERMISSION", "os-error=1"},
      {"refused", [](CatalogueTest& t) { return t.refusedUrl(); }, "CONNECTION_REFUSED", "os-error=111"},
      {"reset", [](CatalogueTest& t) {
         // The drop rule has no "times" limit, since a single use would let the second attempt
         // succeed.
         t.server().addFault({{"path", ApiService::kLegacyListPath}, {"drop", true}});
         return t.server().httpsUrl();
       }, "CONNECTION_RESET", "os-error=104"},
      {"expired certificate", [&](CatalogueTest&) {
         devserver::testing::DevServerOptions options;
         options.certificate = "expired";
         // No API token is set: the handshake fails before a request could carry one.
         expired = std::make_unique<devserver::testing::DevServerProcess>(options);
         return expired->httpsUrl();
       }, "TLS_HANDSHAKE", "cause=HandshakeException; tls-os-error=0; 证书校验失败; 证书已过期"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing must come before c.baseUrl runs below; done afterwards it would remove the drop
    // rule that the reset case has just added.
    server().clearFaults();
    injected.reset();
    ApiService::resetInstance();
    loadConfig(c.baseUrl(*this), testing::kApiToken);
    const auto started = loop.now();
    auto error = loadFailure(ApiService::instance().getServers());
    // Unlike an HTTP status, a connection-level failure is retried on the legacy list as well,
    // hence three entries for one load.
    ASSERT_EQ(error.diagnostics().size(), 3u);
    for (int i = 0; i < 3; ++i) {
      const auto& d = error.diagnostics()[i];
      EXPECT_EQ(d.code, c.code);
      EXPECT_EQ(d.attempt, i + 1);
      EXPECT_FALSE(d.statusCode);
      EXPECT_NE(d.evidence.find(c.evidenceItem), std::string::npos) << d.evidence;
      EXPECT_NE(d.report().find("\nHTTP: 未取得响应\n"), std::string::npos);
    }
    // The pauses follow the first and second attempts, 2 + 4 seconds; the third failure ends the
    // load without a further pause.
    EXPECT_GE(loop.now() - started, 6s);
    EXPECT_LT(loop.now() - started, 8s);
  }
}

TEST_F(CatalogueTest, ADnsFailureGivesSixDiagnosticsThroughTheFallback) {
  http::ScopedNetworkFault dns("api.selvane.invalid", http::InjectedFailure::hostLookup);
  // The empty token leaves its key out of the file, which the report below shows as missing. The
  // "/base" path is there to show that the report drops it.
  loadConfig("https://api.selvane.invalid/base", "");
  const auto started = loop.now();
  auto error = loadFailure(ApiService::instance().getServersWithProtocols());
  // Three attempts on the protocol path and three on the legacy list: the fallback runs its own
  // full round of retries when the connection itself fails.
  ASSERT_EQ(error.diagnostics().size(), 6u);
  for (const auto& d : error.diagnostics()) EXPECT_EQ(d.code, "DNS_LOOKUP");
  // 2 + 4 seconds, twice; nothing real was in flight.
  EXPECT_GE(loop.now() - started, 12s);
  EXPECT_LT(loop.now() - started, 12500ms);

  const std::string report = error.report();
  EXPECT_EQ(report.rfind("节点加载诊断 / Node loading diagnostics\n系统: linux ", 0), 0u) << report;
  // The expected time stops after the minute, so the seconds at which the first attempt was
  // captured do not matter.
  EXPECT_NE(report.find("\n后台: https://api.selvane.invalid\nAPI 令牌: 缺失\n\n时间 UTC: 2026-01-01T00:00:"), std::string::npos)
      << report;
  EXPECT_TRUE(report.ends_with("\n\n此报告不包含请求令牌、响应正文或节点连接凭据。"));
  EXPECT_EQ(std::string(error.what()), report);
  const auto& first = error.diagnostics()[0];
  // The capture time and the duration are taken from the diagnostic because they can vary between
  // runs; the rest of the text is fixed, including the order of its lines.
  EXPECT_EQ(first.report(),
            "时间 UTC: " + first.capturedAt.toIso8601String() + "\n接口: /api/v1/servers/protocols\n阶段: request；尝试: 1；耗时: " +
                std::to_string(first.elapsedMs) +
                "ms\nHTTP: 未取得响应\n诊断码: DNS_LOOKUP\n结论: 客户端未能把后台域名解析为 IP 地址。\n依据: "
                "exception=HttpException; http-error=connectionError; cause=SocketException; os-error=-2\n处理建议: "
                "检查手机当前 DNS、Wi-Fi/移动网络；切换网络后重试，并核对后台域名解析。");
}

TEST_F(CatalogueTest, TheReportSaysWhetherATokenIsConfiguredButNeverShowsIt) {
  // The wildcard covers both endpoints, so the fallback fails too and the load ends in an error
  // with a report.
  server().addFault({{"path", "/api/v1/*"}, {"status", 500}});
  auto error = loadFailure(ApiService::instance().getServersWithProtocols());
  const std::string report = error.report();
  EXPECT_NE(report.find("\n后台: " + server().httpsUrl() + "\nAPI 令牌: 已配置（值不显示）\n"), std::string::npos);
  EXPECT_EQ(report.find(testing::kApiToken), std::string::npos);
  EXPECT_EQ(report.find("Injected fault"), std::string::npos);  // no body

  // Scheme, host and an explicit port only; no path. A URL without a host is invalid.
  loadConfig("https://api.example.test/v2/base", "t");
  // The "/v2/base" path is gone, and even a one-letter token is reported only as configured.
  EXPECT_EQ(ServerListLoadException::configurationText(), "后台: https://api.example.test\nAPI 令牌: 已配置（值不显示）");
  loadConfig("not a url", "");
  EXPECT_EQ(ServerListLoadException::configurationText(), "后台: API 地址无效\nAPI 令牌: 缺失");
  // An unloaded configuration is a case of its own: one line replaces both the backend and the
  // token line, unlike a loaded file with a bad address.
  platform::ConfigFile::unload();
  EXPECT_EQ(ServerListLoadException::configurationText(), "配置: 无法读取应用环境配置");
}

// The classifier on failures that are slow or rare to provoke on loopback.
TEST(ServerLoadDiagnosticTest, ClassifiesTimeoutsAndTlsTextsWithTheirHints) {
  async::VirtualScheduler loop;
  using Cause = http::HttpCause;
  struct Case {
    http::HttpException error;
    const char* code;
    const char* summary;
    const char* evidenceEnd;
  };
  // The errors are built by hand, so no case has to wait for a real timeout. A timeout's code is
  // its kind in capitals, as in TIMEOUT_SENDTIMEOUT. For a bad certificate the OS text adds hints:
  // "certificate has expired" and "Hostname mismatch" each give their own, and without a cause
  // only the error kind remains. A socket error with number 110 becomes CONNECTION_TIMEOUT, while
  // one without a number stays SOCKET_ERROR.
  const std::vector<Case> cases = {
      {http::HttpException(http::HttpErrorKind::connectionTimeout, "Connect time-out"), "TIMEOUT_CONNECTIONTIMEOUT",
       "节点请求在建立连接阶段超时。", "http-error=connectionTimeout"},
      {http::HttpException(http::HttpErrorKind::sendTimeout, "Send time-out"), "TIMEOUT_SENDTIMEOUT",
       "节点请求在发送请求阶段超时。", "http-error=sendTimeout"},
      {http::HttpException(http::HttpErrorKind::receiveTimeout, "Receive time-out"), "TIMEOUT_RECEIVETIMEOUT",
       "节点请求在等待响应阶段超时。", "http-error=receiveTimeout"},
      {http::HttpException(http::HttpErrorKind::badCertificate, "Bad certificate",
                           Cause{Cause::Type::handshake, "Handshake error in client",
                                 Cause::OsError{"CERTIFICATE_VERIFY_FAILED: certificate has expired; Hostname mismatch", 0}}),
       "TLS_HANDSHAKE", "客户端 HTTPS/TLS 握手或证书校验失败，未完成节点接口请求。",
       "cause=HandshakeException; tls-os-error=0; 证书校验失败; 证书已过期; 证书域名不匹配"},
      {http::HttpException(http::HttpErrorKind::badCertificate, "Bad certificate"), "TLS_HANDSHAKE",
       "客户端 HTTPS/TLS 握手或证书校验失败，未完成节点接口请求。", "http-error=badCertificate"},
      {http::HttpException(http::HttpErrorKind::connectionError, "Connection error",
                           Cause{Cause::Type::socket, "Connection timed out", Cause::OsError{"Connection timed out", 110}}),
       "CONNECTION_TIMEOUT", "网络套接字连接超时。", "os-error=110"},
      {http::HttpException(http::HttpErrorKind::connectionError, "Connection error",
                           Cause{Cause::Type::socket, "Network is unreachable", std::nullopt}),
       "SOCKET_ERROR", "网络套接字失败，未取得完整 HTTP 响应。", "cause=SocketException"},
      {http::HttpException::tooLarge(100663296), "RESPONSE_TOO_LARGE",
       "节点接口的响应大于客户端上限 100663296 字节（larger than 100663296 bytes），未读取。",
       "http-error=unknown; body-limit=100663296"},
      {http::HttpException(http::HttpErrorKind::cancel, "The request was cancelled"), "UNCLASSIFIED",
       "请求失败，现有客户端证据不足以确定根因。", "http-error=cancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The two numbers are the attempt and then the elapsed milliseconds; the differing values 2
    // and 1234 would expose a swap. The nullopt stands for a request that got no status.
    auto d = ServerLoadDiagnostic::capture(std::make_exception_ptr(c.error), 2, 1234, ApiService::kLegacyListPath,
                                           std::nullopt, "request");
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.summary, c.summary);
    EXPECT_TRUE(d.evidence.ends_with(c.evidenceEnd)) << d.evidence;
    EXPECT_EQ(d.elapsedMs, 1234);
    EXPECT_EQ(d.attempt, 2);
  }
  // Index 0 relies on the connection timeout staying first in the table.
  auto timeout = ServerLoadDiagnostic::capture(std::make_exception_ptr(cases[0].error), 1, 0, "/api/v1/list",
                                               std::nullopt, "request");
  EXPECT_EQ(timeout.advice, "切换网络重试，并核对同一时间的服务器访问日志与响应耗时。");
}

}  // namespace
}  // namespace selvane::app
