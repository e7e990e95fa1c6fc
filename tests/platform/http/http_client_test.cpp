// Contract of the HTTP layer against the devserver over loopback HTTP and HTTPS.
#include "platform/http/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <set>

#include "devserver/testing/devserver_process.h"
#include "platform/http/host_state_log.h"
#include "platform/http/network_fault_injection.h"
#include "platform/http/trusted_ca.h"
#include "platform/json/json_read.h"
#include "tests/support/log_capture.h"
#include "toolkit/async/timer.h"
#include "toolkit/async/virtual_scheduler.h"

namespace selvane::platform::http {
namespace {

using namespace std::chrono_literals;
using async::Future;
using async::VirtualScheduler;
using devserver::testing::DevServerOptions;
using devserver::testing::DevServerProcess;

// One devserver process serves the whole suite. Its faults and its list of received requests are
// state shared by the tests, so both are cleared before each test; counts such as
// requests().size() rely on that.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new DevServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server().clearFaults();
    server().clearRequests();
  }
  // Deferred deletions wait for an event loop, and none runs once the test body has ended, so they
  // are delivered by hand. The fixture's members, the loop among them, still exist at this point.
  void TearDown() override {
    server().clearFaults();
    // Replies and managers are released with deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static DevServerProcess& server() { return *server_; }

  // These time-outs are far longer than a loopback exchange needs, so they stay out of the way; a
  // test about a time-out shortens the one it is about.
  HttpClientOptions optionsFor(const std::string& base) {
    HttpClientOptions options;
    options.baseUrl = base;
    options.connectTimeout = 10s;
    options.receiveTimeout = 30s;
    options.sendTimeout = 10s;
    return options;
  }

  HttpResponse run(Future<HttpResponse> future) { return loop.run(future); }

  // Drives the loop until the request is over, then gets the exception out of the future. A
  // request that succeeded is recorded as a test failure here; the exception returned after that
  // just lets the caller go on, so its kind unknown cannot pass for the expected one.
  HttpException failureOf(Future<HttpResponse> future) {
    EXPECT_TRUE(loop.runUntil([&] { return future.isCompleted(); }));
    try {
      future.get();
    } catch (const HttpException& e) {
      return e;
    }
    ADD_FAILURE() << "the request did not fail";
    return HttpException(HttpErrorKind::unknown, "no failure");
  }

  // The headers the devserver received, as [[name, value], ...].
  static json::Json echoedHeaders(const HttpResponse& response) { return response.body.at("headers"); }
  // Names are compared without regard to case, and the first match counts. nullopt means the
  // server did not receive the header at all, which differs from an empty value.
  static std::optional<std::string> echoedHeader(const HttpResponse& response, const std::string& name) {
    for (const auto& pair : echoedHeaders(response)) {
      if (sameHeaderName(pair[0].get<std::string>(), name)) return pair[1].get<std::string>();
    }
    return std::nullopt;
  }
  // Unlike echoedHeader, this compares the exact spelling. The index is the place on the wire, and
  // -1 stands for a name that did not arrive.
  static int positionOf(const HttpResponse& response, const std::string& name) {
    int i = 0;
    // The array is returned by value; the range-for keeps that temporary alive until the loop
    // ends.
    for (const auto& pair : echoedHeaders(response)) {
      if (pair[0].get<std::string>() == name) return i;
      ++i;
    }
    return -1;
  }

  // Network traffic is real, while waits such as async::delay pass in the scheduler's own time.
  // The clients are locals of the test bodies, so those handles go before the loop does.
  VirtualScheduler loop;

 private:
  static DevServerProcess* server_;
};

DevServerProcess* HttpClientTest::server_ = nullptr;

// ---- URLs and headers ---------------------------------------------------------

TEST_F(HttpClientTest, BaseUrlIsJoinedByConcatenationSoItsPathIsKept) {
  // The base ends in /__test and the path starts with a slash. Standard reference resolution would
  // replace the base's path and ask for /echo; concatenation gives /__test/echo.
  HttpClient client(optionsFor(server().httpUrl() + "/__test"));
  auto echoed = run(client.get("/echo", {{"platform", "ios"}, {"version", "3.0 beta&x=1"}}));
  EXPECT_EQ(echoed.statusCode, 200);
  EXPECT_EQ(echoed.body["path"], "/__test/echo");
  // Inside a value, a blank becomes %20, & becomes %26 and = becomes %3D, so "3.0 beta&x=1"
  // arrives as one parameter and does not split into a version and an x.
  EXPECT_EQ(echoed.body["query"], "platform=ios&version=3.0%20beta%26x%3D1");

  // A full URL as the path stands on its own; a base without a path joins as is.
  auto absolute = run(client.get(server().httpUrl() + "/__test/echo?a=1", {{"b", "2"}}));
  EXPECT_EQ(absolute.body["path"], "/__test/echo");
  // The URL already has a query, so the extra parameter is joined with & and not with a second
  // question mark.
  EXPECT_EQ(absolute.body["query"], "a=1&b=2");
  client.setBaseUrl(server().httpUrl());
  EXPECT_EQ(run(client.get("/__test/echo")).body["path"], "/__test/echo");
}

TEST_F(HttpClientTest, DefaultHeadersGoFirstInOrderAndRequestHeadersOverrideThem) {
  auto options = optionsFor(server().httpUrl());
  options.headers = HttpHeaders{{"Content-Type", "application/json"},
                                {"Accept", "application/json"},
                                {"X-API-Token", "token-1"},
                                {"User-Agent", "SelvaneVPN/3.0.0"},
                                {"X-App-Version", "3.0.0"}};
  HttpClient client(options);
  auto first = run(client.get("/__test/echo", {}, HttpHeaders{{"X-Extra", "e"}, {"Accept", "text/plain"}}));
  // Accept keeps its second place although the request overrides it: an override changes the value
  // where the default stands, and just the new name X-Extra goes to the end.
  const std::vector<std::string> order{"Content-Type", "Accept", "X-API-Token", "User-Agent", "X-App-Version", "X-Extra"};
  for (std::size_t i = 1; i < order.size(); ++i) {
    // Comparing neighbours is enough, as "before" carries over from pair to pair. Other headers
    // the transport adds in between do not disturb the check.
    EXPECT_LT(positionOf(first, order[i - 1]), positionOf(first, order[i])) << order[i];
  }
  EXPECT_EQ(echoedHeader(first, "Accept"), "text/plain");
  EXPECT_EQ(echoedHeader(first, "User-Agent"), "SelvaneVPN/3.0.0");

  // Default headers change on the live client for later requests.
  client.setHeader("Authorization", "Bearer b1");
  client.removeHeader("X-API-Token");
  auto second = run(client.get("/__test/echo"));
  EXPECT_EQ(echoedHeader(second, "Authorization"), "Bearer b1");
  EXPECT_EQ(echoedHeader(second, "X-API-Token"), std::nullopt);
}

TEST_F(HttpClientTest, JsonBodiesAreSentEncodedWithTheirMethod) {
  HttpClient client(optionsFor(server().httpUrl()));
  auto posted = run(client.post("/__test/echo", json::Json{{"b", 1}, {"a", 2.0}}));
  EXPECT_EQ(posted.body["method"], "POST");
  // The keys arrive in the order they were given, b before a, and 2.0 keeps its decimal point. A
  // sorting encoder or one that shortens whole floats would fail here.
  EXPECT_EQ(posted.body["body"], R"({"b":1,"a":2.0})");
  // The client was built without default headers, so this one comes from sending a JSON body.
  EXPECT_EQ(echoedHeader(posted, "Content-Type"), "application/json");
  auto deleted = run(client.del("/__test/echo", json::Json{{"confirm", "YES"}}));
  EXPECT_EQ(deleted.body["method"], "DELETE");
  EXPECT_EQ(deleted.body["body"], R"({"confirm":"YES"})");
}

// ---- acceptance and redirects -------------------------------------------------

TEST_F(HttpClientTest, AcceptanceRulesDecideWhichStatusesFail) {
  struct Case {
    Acceptance rule;
    int status;
    bool ok;
  };
  // 399 and 400 sit on either side of the below400 limit. 304 tells the two rules apart from the
  // other end: it is below 400, yet successOnly refuses it.
  const std::vector<Case> cases = {
      {Acceptance::successOnly, 200, true},  {Acceptance::successOnly, 204, true},
      {Acceptance::successOnly, 304, false}, {Acceptance::successOnly, 404, false},
      {Acceptance::below400, 204, true},     {Acceptance::below400, 302, true},
      {Acceptance::below400, 399, true},     {Acceptance::below400, 400, false},
      {Acceptance::below400, 429, false},    {Acceptance::below400, 503, false},
  };
  for (const auto& c : cases) {
    auto options = optionsFor(server().httpUrl());
    options.acceptance = c.rule;
    // A followed redirect would hide the 302 row, because the rule would then judge the answer of
    // the target.
    options.redirects = RedirectMode::doNotFollow;
    HttpClient client(options);
    auto future = client.get("/__test/status/" + std::to_string(c.status));
    if (c.ok) {
      EXPECT_EQ(run(future).statusCode, c.status);
    } else {
      auto error = failureOf(future);
      EXPECT_EQ(error.kind(), HttpErrorKind::badResponse) << c.status;
      // A refused answer travels inside the exception, so a caller can still read its status,
      // headers and body. The ASSERT ends the test before an empty optional is dereferenced.
      ASSERT_TRUE(error.response().has_value());
      EXPECT_EQ(error.response()->statusCode, c.status);
      EXPECT_NE(error.description().find("status " + std::to_string(c.status)), std::string::npos);
    }
  }
}

TEST_F(HttpClientTest, NotFollowingARedirectMakesTheRedirectTheAnswer) {
  auto options = optionsFor(server().httpUrl());
  options.redirects = RedirectMode::doNotFollow;
  // Needed together with doNotFollow: under successOnly the 301 would come back as a badResponse
  // failure and not as an answer.
  options.acceptance = Acceptance::below400;
  HttpClient client(options);
  auto answer = run(client.get("/__test/redirect", {{"status", "301"}, {"to", "/__test/echo"}}));
  EXPECT_EQ(answer.statusCode, 301);
  EXPECT_EQ(answer.headers.get("location"), "/__test/echo");
  EXPECT_EQ(answer.redirectCount, 0);
  // One request at the server proves that the target was not fetched behind the caller's back; the
  // answer alone would not show it.
  EXPECT_EQ(server().requests().size(), 1u);
}

TEST_F(HttpClientTest, FollowedRedirectsKeepCredentialsOnlyWithinTheOrigin) {
  auto options = optionsFor(server().httpUrl());
  options.headers = HttpHeaders{{"Authorization", "Bearer secret"}, {"X-API-Token", "api"}, {"Accept", "*/*"}};
  HttpClient client(options);

  // The target is relative, so it resolves against the server just asked and the origin stays the
  // same. Scheme, host and port together make the origin.
  auto same = run(client.get("/__test/redirect", {{"to", "/__test/echo"}}));
  EXPECT_EQ(same.statusCode, 200);
  EXPECT_EQ(same.redirectCount, 1);
  EXPECT_EQ(echoedHeader(same, "Authorization"), "Bearer secret");
  EXPECT_EQ(echoedHeader(same, "X-API-Token"), "api");

  // localhost is another origin than 127.0.0.1, although the same server.
  const std::string other = "http://localhost:" + std::to_string(server().httpPort()) + "/__test/echo";
  auto cross = run(client.get("/__test/redirect", {{"status", "307"}, {"to", other}}));
  EXPECT_EQ(cross.statusCode, 200);
  EXPECT_EQ(echoedHeader(cross, "Authorization"), std::nullopt);
  EXPECT_EQ(echoedHeader(cross, "X-API-Token"), std::nullopt);
  // Accept is no credential and crosses over, so the client drops particular headers on the way to
  // another origin and not its whole set of defaults.
  EXPECT_EQ(echoedHeader(cross, "Accept"), "*/*");
}

TEST_F(HttpClientTest, FollowedRedirectsKeepOrDropTheBodyByStatus) {
  HttpClient client(optionsFor(server().httpUrl()));
  // 307 asks for the same request at the new place, so method and body are repeated. The 303 below
  // asks for the result to be fetched, which turns the POST into a GET without a body.
  auto kept = run(client.post("/__test/redirect?status=307&to=/__test/echo", json::Json{{"k", 1}}));
  EXPECT_EQ(kept.body["method"], "POST");
  EXPECT_EQ(kept.body["body"], R"({"k":1})");
  auto dropped = run(client.post("/__test/redirect?status=303&to=/__test/echo", json::Json{{"k", 1}}));
  EXPECT_EQ(dropped.body["method"], "GET");
  EXPECT_EQ(dropped.body["body"], "");
}

TEST_F(HttpClientTest, RedirectsStopAfterFiveAndNeverGoFromHttpsToHttp) {
  // Six hops in a chain, each pointing at the next.
  std::string target = "/__test/echo";
  for (int i = 0; i < 6; ++i) {
    // The chain is built from the inside out, and each layer encodes the whole target before it.
    // After the first pass the slash is %2F, after the second it is %252F, so every hop decodes
    // one layer and finds the next address intact. Without the encoding, the inner question marks
    // would mix with the outer query.
    target = "/__test/redirect?to=" + QUrl::toPercentEncoding(QString::fromStdString(target)).toStdString();
  }
  HttpClient client(optionsFor(server().httpUrl()));
  auto tooMany = failureOf(client.get(target));
  // There is no kind of its own for redirect trouble; the kind stays unknown and the cause tells
  // what happened.
  EXPECT_EQ(tooMany.kind(), HttpErrorKind::unknown);
  ASSERT_TRUE(tooMany.cause().has_value());
  EXPECT_EQ(tooMany.cause()->text(), "RedirectException: Redirect limit exceeded");

  std::string five = "/__test/echo";
  for (int i = 0; i < 5; ++i) {
    five = "/__test/redirect?to=" + QUrl::toPercentEncoding(QString::fromStdString(five)).toStdString();
  }
  // Five hops are the most that is followed, and the limit is inclusive: the same chain with one
  // more hop failed above.
  EXPECT_EQ(run(client.get(five)).redirectCount, 5);

  auto tls = optionsFor(server().httpsUrl());
  // Without this authority the handshake would fail first, and the redirect under test would not
  // be reached.
  tls.trustedCaFiles = {DevServerProcess::caFile()};
  HttpClient secure(tls);
  auto downgrade = failureOf(secure.get("/__test/redirect", {{"to", server().httpUrl() + "/__test/echo"}}));
  EXPECT_EQ(downgrade.kind(), HttpErrorKind::unknown);
  EXPECT_EQ(downgrade.cause()->message, "Redirect from HTTPS to HTTP refused");
  // The redirect's own answer is attached to the failure. Its status, 302, is what the server uses
  // when the query names none.
  ASSERT_TRUE(downgrade.response().has_value());
  EXPECT_EQ(downgrade.response()->statusCode, 302);
}

// ---- bodies -------------------------------------------------------------------

TEST_F(HttpClientTest, BodiesAreDecodedByContentType) {
  HttpClient client(optionsFor(server().httpUrl()));
  // The devserver answers with exactly the type and text it is given, so each line below is one
  // pair of content type and body.
  auto body = [&](const std::string& type, const std::string& text) {
    return run(client.get("/__test/body", {{"type", type}, {"text", text}})).body;
  };
  EXPECT_EQ(body("application/json", R"({"a":7,"b":7.0})"), (json::Json{{"a", 7}, {"b", 7.0}}));
  // The type is asked for, not just the value, so that a 7.0 read as the integer 7 is noticed. The
  // charset after the semicolon must not hide the JSON type.
  EXPECT_TRUE(body("application/json; charset=utf-8", "7.0").is_number_float());
  // A type ending in +json is decoded as well, not just application/json itself.
  EXPECT_EQ(body("application/problem+json", R"([1])"), json::Json::array({1}));
  EXPECT_EQ(body("text/plain", R"({"a":7})"), R"({"a":7})");
  EXPECT_EQ(body("text/html", "<html>"), "<html>");
  // An empty JSON answer is null and no format error, while an empty text answer stays an empty
  // string.
  EXPECT_TRUE(body("application/json", "").is_null());
  EXPECT_EQ(body("text/plain", ""), "");
}

TEST_F(HttpClientTest, MalformedJsonFailsAcceptedAnswersButStaysTextInRejectedOnes) {
  HttpClient client(optionsFor(server().httpUrl()));
  // The status is 200, so the acceptance rule is met and it is the decoding that fails. The
  // failure still carries the answer it came from.
  auto malformed = failureOf(client.get("/__test/body", {{"type", "application/json"}, {"text", "{\"data\": ["}}));
  EXPECT_EQ(malformed.kind(), HttpErrorKind::unknown);
  ASSERT_TRUE(malformed.cause().has_value());
  EXPECT_EQ(malformed.cause()->typeName(), "FormatException");
  ASSERT_TRUE(malformed.response().has_value());
  EXPECT_EQ(malformed.response()->statusCode, 200);

  auto rejected = failureOf(
      client.get("/__test/body", {{"status", "502"}, {"type", "application/json"}, {"text", "<html>bad gateway"}}));
  // The refused status takes precedence over the unreadable body. A format error here would hide
  // the 502, and a gateway often labels its HTML page wrongly.
  EXPECT_EQ(rejected.kind(), HttpErrorKind::badResponse);
  EXPECT_EQ(rejected.response()->body, "<html>bad gateway");
}

// A request may keep an accepted JSON answer's text to read it itself; the
// text decoded later gives what the request would have given, failure
// included. Every other answer is decoded as always.
TEST_F(HttpClientTest, AKeptJsonTextDecodesLaterAsTheAnswerWouldHave) {
  HttpClient client(optionsFor(server().httpUrl()));
  // kept says whether the answer should arrive with its text undecoded. That takes an accepted
  // status, a JSON type and a text that is more than blanks.
  struct Case {
    const char* status;
    const char* type;
    const char* text;
    bool kept;
  };
  const Case cases[] = {
      {"200", "application/json", R"({"data": [{"id": 1}]})", true},
      {"200", "application/json; charset=utf-8", "[1, 2.0]", true},
      {"200", "application/json", "{\"data\": [", true},
      {"200", "application/json", " \r\n", false},
      {"200", "text/plain", R"({"a": 7})", false},
      {"502", "application/json", R"({"error": "bad gateway"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::pair<std::string, std::string>> query = {
        {"status", c.status}, {"type", c.type}, {"text", c.text}};
    HttpRequest keeping;
    keeping.path = "/__test/body";
    keeping.query = query;
    keeping.keepJsonText = true;
    // The same request is sent twice, once keeping the text and once decoding at once. The plain
    // one serves as the measure, so the table needs no expected bodies or error texts.
    auto kept = client.send(keeping);
    auto plain = client.get("/__test/body", query);
    EXPECT_TRUE(loop.runUntil([&] { return kept.isCompleted() && plain.isCompleted(); }));
    std::optional<HttpResponse> keptAnswer;
    std::optional<HttpException> keptFailure;
    try {
      keptAnswer = kept.get();
      // An absent jsonText compares unequal to any text, so this one line covers both kinds of
      // row: kept with the exact text, or not kept.
      EXPECT_EQ(keptAnswer->jsonText == c.text, c.kept);
      if (c.kept) {
        // While the text is kept the body stays null, so a reader must decode before using it.
        EXPECT_TRUE(keptAnswer->body.is_null());
      }
      // For the cut-off text in the third row the format error is thrown here and not by get()
      // above; the shared catch treats both alike. An answer that was not kept passes through this
      // call too.
      keptAnswer = decodeKeptJson(std::move(*keptAnswer));
      EXPECT_FALSE(keptAnswer->jsonText);
    } catch (const HttpException& e) {
      keptFailure = e;
    }
    // Both ways must end alike. A plain success requires a kept answer, and a plain failure
    // requires a kept failure with the same kind, text, cause and response body.
    try {
      const HttpResponse answer = plain.get();
      ASSERT_TRUE(keptAnswer) << keptFailure->what();
      EXPECT_EQ(keptAnswer->body, answer.body);
      EXPECT_EQ(keptAnswer->statusCode, answer.statusCode);
    } catch (const HttpException& e) {
      ASSERT_TRUE(keptFailure) << "kept: " << keptAnswer->body.dump();
      EXPECT_EQ(keptFailure->kind(), e.kind());
      EXPECT_STREQ(keptFailure->what(), e.what());
      ASSERT_EQ(keptFailure->cause().has_value(), e.cause().has_value());
      if (e.cause()) {
        EXPECT_EQ(keptFailure->cause()->text(), e.cause()->text());
      }
      ASSERT_TRUE(keptFailure->response() && e.response());
      EXPECT_EQ(keptFailure->response()->body, e.response()->body);
    }
  }
}

// Answers a backend or a public-IP service could send to crash a reader: each
// fails as a format error of the answer, never as a crash or a stray exception.
TEST_F(HttpClientTest, HostileJsonBodiesFailAsFormatErrors) {
  HttpClient client(optionsFor(server().httpUrl()));
  // 60000 open brackets would exhaust the stack of a parser that recurses once per level. The
  // other body holds a number whose exponent is far beyond the range of a double.
  const std::string deep = "{\"ip\":" + std::string(60000, '[') + std::string(60000, ']') + ",\"country\":\"IT\"}";
  for (const std::string& body : {deep, std::string("{\"ip\": 1e999999}")}) {
    // The first body's fault is removed, so that it cannot answer the second request.
    server().clearFaults();
    server().addFault({{"path", "/api/v1/ip"}, {"status", 200}, {"body", body}});
    auto error = failureOf(client.get("/api/v1/ip"));
    EXPECT_EQ(error.kind(), HttpErrorKind::unknown);
    ASSERT_TRUE(error.cause().has_value());
    EXPECT_EQ(error.cause()->typeName(), "FormatException");
  }
}

TEST_F(HttpClientTest, BodiesOverTheCapFailWithAClearError) {
  auto options = optionsFor(server().httpUrl());
  // 1000 characters fit under 1024 and arrive whole; 4000 do not, and the request fails without
  // handing over a shortened body.
  options.maxBodyBytes = 1024;
  HttpClient client(options);
  EXPECT_EQ(run(client.get("/__test/body", {{"type", "text/plain"}, {"text", std::string(1000, 'x')}})).body,
            std::string(1000, 'x'));
  auto error = failureOf(client.get("/__test/body", {{"type", "text/plain"}, {"text", std::string(4000, 'x')}}));
  EXPECT_EQ(error.kind(), HttpErrorKind::unknown);
  EXPECT_EQ(error.description(), "Unknown error: the answer is larger than 1024 bytes");
  EXPECT_EQ(error.bodyLimit(), 1024u) << "the failure says which cap it met";
  // A request given up at the cap must also leave the client's count, or it would look busy for
  // good.
  EXPECT_EQ(client.inFlight(), 0);
  EXPECT_GE(kCatalogueMaxBodyBytes, 4 * kDefaultMaxBodyBytes);
}

// A peer that sends a byte now and then never lets the idle time-out fire;
// the overall deadline ends the exchange.
TEST_F(HttpClientTest, ATricklingPeerMeetsTheOverallDeadline) {
  // A bare TCP server stands in for the devserver, as the test decides when each byte leaves. Port
  // 0 lets the system choose a free one.
  QTcpServer peer;
  ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
  std::vector<QTcpSocket*> sockets;
  async::Timer drip;
  QObject::connect(&peer, &QTcpServer::newConnection, &peer, [&] {
    QTcpSocket* socket = peer.nextPendingConnection();
    sockets.push_back(socket);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
      socket->readAll();
      // The header promises 100000 bytes. At one byte every 50 ms that would take over an hour, so
      // the exchange cannot end by being complete.
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n");
    });
  });
  // 50 ms is well inside the idle limit of 200 ms set below, so each byte starts that wait afresh
  // and just the total of 600 ms can end the request.
  drip = async::Timer::periodic(50ms, [&](async::Timer&) {
    for (auto* socket : sockets) socket->write("x");
  });
  auto options = optionsFor("http://127.0.0.1:" + std::to_string(peer.serverPort()));
  options.receiveTimeout = 200ms;
  options.totalTimeout = 600ms;
  HttpClient client(options);
  auto error = failureOf(client.get("/slow"));
  // Stopped before the locals go: the callback writes to sockets that belong to peer.
  drip.cancel();
  EXPECT_EQ(error.kind(), HttpErrorKind::receiveTimeout);
  // The kind is the same as for an idle time-out; the text is what tells the two apart.
  EXPECT_EQ(error.description(), "Receive time-out: the exchange was not complete within 600 ms");
  EXPECT_EQ(client.inFlight(), 0);
}

// ---- failures -----------------------------------------------------------------

int closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const int port = probe.serverPort();
  // Closing frees the port, so a connection to the returned number meets no listener and is
  // refused at once.
  probe.close();
  return port;
}

// A backup address with no name on this network, asked again and again, fills
// the log with one line; its recovery and a new kind of failure are news.
TEST_F(HttpClientTest, AHostThatKeepsFailingIsLoggedOncePerChangeOfItsState) {
  // The log's state is one instance for the process, so what earlier tests left about these hosts
  // would swallow the first line expected here.
  HostStateLog::instance().clear();
  ScopedNetworkFault dns("backup.selvane.invalid", InjectedFailure::hostLookup);
  server().addFault({{"path", "/__test/drop"}, {"drop", true}});
  testing::LogCapture log;
  auto count = [&](const std::string& text) {
    return std::count_if(log.lines().begin(), log.lines().end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  HttpClient client(optionsFor(""));
  for (int i = 0; i < 6; ++i) failureOf(client.get("https://backup.selvane.invalid/api/v1/ping"));
  EXPECT_EQ(count("Failed host lookup: 'backup.selvane.invalid'"), 1) << log.text();
  EXPECT_EQ(count("https://backup.selvane.invalid is failing"), 1) << log.text();

  // The local backend drops one path: failing, answering again, failing again.
  const std::string origin = server().httpUrl();
  // Four resets in a row leave one line, since neither the host nor the kind of failure changes in
  // between.
  for (int i = 0; i < 4; ++i) failureOf(client.get(origin + "/__test/drop"));
  EXPECT_EQ(count("Connection reset by peer"), 1) << log.text();
  run(client.get(origin + "/__test/echo"));
  // The second success adds nothing: only the step from failing to answering is logged.
  run(client.get(origin + "/__test/echo"));
  EXPECT_EQ(count(origin + " answers again"), 1) << log.text();
  failureOf(client.get(origin + "/__test/drop"));
  // The recovery in between ended the old state, so the same text is news again and the count goes
  // from 1 to 2.
  EXPECT_EQ(count("Connection reset by peer"), 2) << log.text();

  // The lookup host is still failing the same way: still one line.
  failureOf(client.get("https://backup.selvane.invalid/api/v1/other"));
  // The path was another one but the line count stands, so the state is kept for the origin and
  // not for the whole URL.
  EXPECT_EQ(count("Failed host lookup: 'backup.selvane.invalid'"), 1) << log.text();
  HostStateLog::instance().clear();
}

TEST(HostStateLogTest, RemembersABoundedNumberOfHostsAndForgetsTheOldestFirst) {
  HostStateLog states;
  // true means the event is news and worth a line. For one host: a first failure is, its repeat is
  // not, another kind of failure is, the first answer after it is, and a second answer is not. A
  // host that has not failed has nothing to recover from.
  EXPECT_TRUE(states.failed("https://a", "lookup"));
  EXPECT_FALSE(states.failed("https://a", "lookup"));
  EXPECT_TRUE(states.failed("https://a", "timeout"));
  EXPECT_FALSE(states.answered("https://b"));
  EXPECT_TRUE(states.answered("https://a"));
  EXPECT_FALSE(states.answered("https://a"));
  for (std::size_t i = 0; i < HostStateLog::kMaxHosts + 10; ++i) {
    EXPECT_TRUE(states.failed("https://host" + std::to_string(i), "lookup"));
  }
  EXPECT_EQ(states.failingCount(), HostStateLog::kMaxHosts);
  // The first ten went to make room; the newest are still known.
  EXPECT_TRUE(states.failed("https://host0", "lookup"));
  // The newest index is kMaxHosts + 9. It is still known, so its repeated failure is no news, even
  // after host0 took a place again.
  EXPECT_FALSE(states.failed("https://host" + std::to_string(HostStateLog::kMaxHosts + 9), "lookup"));
}

TEST_F(HttpClientTest, ConnectionFailuresCarryTheirKindAndSocketText) {
  // The two faults are tied to host names and end with the test, so neither result depends on the
  // network of the machine. The refused and the dropped connection are real ones on loopback.
  ScopedNetworkFault dns("api.selvane.invalid", InjectedFailure::hostLookup);
  ScopedNetworkFault permission("blocked.selvane.invalid", InjectedFailure::permissionDenied);
  server().addFault({{"path", "/__test/drop"}, {"drop", true}});
  struct Case {
    std::string url;
    std::string causeText;
  };
  // The numbers are Linux's: 111 and 104 are the errno values for a refused and a reset
  // connection, and 1 is the one for an operation not permitted. The -2 comes from name lookup,
  // which has error codes of its own below zero.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(closedPort()) + "/x",
       "SocketException: Connection refused (OS Error: Connection refused, errno = 111)"},
      {server().httpUrl() + "/__test/drop",
       "SocketException: Connection reset by peer (OS Error: Connection reset by peer, errno = 104)"},
      {"https://api.selvane.invalid/api/v1/list",
       "SocketException: Failed host lookup: 'api.selvane.invalid' (OS Error: Name or service not known, errno = -2)"},
      {"http://blocked.selvane.invalid:8080/",
       "SocketException: Connection failed (OS Error: Operation not permitted, errno = 1)"},
  };
  HttpClient client(optionsFor(""));
  for (const auto& c : cases) {
    auto error = failureOf(client.get(c.url));
    EXPECT_EQ(error.kind(), HttpErrorKind::connectionError) << c.url;
    ASSERT_TRUE(error.cause().has_value()) << c.url;
    EXPECT_EQ(error.cause()->type, HttpCause::Type::socket);
    EXPECT_EQ(error.cause()->text(), c.causeText);
    // The failure's text is the description followed by the cause.
    EXPECT_NE(std::string(error.what()).find(c.causeText), std::string::npos);
    // No answer arrived in any of these rows, so there is none to attach; this is how a caller can
    // tell them from a refused status.
    EXPECT_FALSE(error.response().has_value());
  }
}

TEST_F(HttpClientTest, TlsIsVerifiedAgainstTheTrustedTestCa) {
  auto trusted = optionsFor(server().httpsUrl());
  trusted.trustedCaFiles = {DevServerProcess::caFile()};
  // The temporary client lives until the end of the full expression, and run has finished by then.
  auto answer = run(HttpClient(trusted).get("/api/v1/ping"));
  EXPECT_EQ(answer.statusCode, 200);
  EXPECT_EQ(answer.body["ok"], true);

  // Without the test CA the same server is refused.
  auto untrusted = failureOf(HttpClient(optionsFor(server().httpsUrl())).get("/api/v1/ping"));
  // A failed check of the certificate has its own kind, apart from connectionError, although no
  // connection came about in either case.
  EXPECT_EQ(untrusted.kind(), HttpErrorKind::badCertificate);
  ASSERT_TRUE(untrusted.cause().has_value());
  EXPECT_EQ(untrusted.cause()->typeName(), "HandshakeException");
  ASSERT_TRUE(untrusted.cause()->osError.has_value());
  EXPECT_NE(untrusted.cause()->osError->message.find("CERTIFICATE_VERIFY_FAILED"), std::string::npos);
  // The text names the reason as well as the failed check: the issuer is unknown here, which is
  // another fault than the ones of the certificate itself tested further down.
  EXPECT_NE(untrusted.cause()->osError->message.find("unable to get local issuer certificate"), std::string::npos);
}

// The system's authorities beside a trusted one are each taken once: the
// bundle and the hashed folder beside it hold the same ones twice.
TEST_F(HttpClientTest, TheSystemsAuthoritiesAreEachTakenOnce) {
  const QList<QSslCertificate> system = systemCaCertificates();
  std::set<QByteArray> digests;
  for (const auto& certificate : system) {
    // insert reports false for a digest already in the set, so a certificate met twice fails by
    // name. The digest covers the whole certificate; two authorities may share a subject.
    EXPECT_TRUE(digests.insert(certificate.digest(QCryptographicHash::Sha256)).second)
        << certificate.subjectDisplayName().toStdString() << " is there twice";
  }
  QFile bundle(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
  if (bundle.open(QIODevice::ReadOnly)) {
    // Where the system has this bundle, equal counts show that dropping the doubles has not
    // dropped an authority as well.
    EXPECT_EQ(system.size(), QSslCertificate::fromData(bundle.readAll(), QSsl::Pem).size());
  }
}

TEST_F(HttpClientTest, EachCertificateFaultNamesItsTlsPhrase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"expired", "certificate has expired"},
      {"notyet", "certificate is not yet valid"},
      {"mismatch", "Hostname mismatch"},
      {"selfsigned", "self signed certificate"},
  };
  for (const auto& [certificate, phrase] : cases) {
    DevServerOptions serverOptions;
    serverOptions.certificate = certificate;
    // The certificate is chosen when the server starts, so each row runs a process of its own,
    // which ends with the pass through the loop.
    DevServerProcess faulty(serverOptions);
    auto options = optionsFor(faulty.httpsUrl());
    // The test authority is trusted here, so an unknown issuer is not what makes the ordinary rows
    // fail; the fault named in the row is.
    options.trustedCaFiles = {DevServerProcess::caFile()};
    auto error = failureOf(HttpClient(options).get("/api/v1/ping"));
    EXPECT_EQ(error.kind(), HttpErrorKind::badCertificate) << certificate;
    ASSERT_TRUE(error.cause() && error.cause()->osError) << certificate;
    EXPECT_NE(error.cause()->osError->message.find(phrase), std::string::npos)
        << certificate << ": " << error.cause()->osError->message;
  }
}

TEST_F(HttpClientTest, BadUrlsAndClosedClientsFailWithoutTheNetwork) {
  HttpClient client(optionsFor(""));
  // In order: nothing at all, a text without a scheme, a scheme that is not HTTP, and a URL
  // without a host. With an empty base nothing is put in front that could make them whole.
  for (const std::string url : {"", "not a url", "ftp://127.0.0.1/x", "http:///nohost"}) {
    auto error = failureOf(client.get(url));
    EXPECT_EQ(error.kind(), HttpErrorKind::unknown) << url;
  }
  client.close();
  EXPECT_TRUE(client.isClosed());
  // This URL is a good one and would be answered, so it is the closed client that refuses it.
  EXPECT_EQ(failureOf(client.get(server().httpUrl() + "/api/v1/ping")).kind(), HttpErrorKind::unknown);
  // The failures above could also have come from the far end; the empty list shows that no request
  // left.
  EXPECT_TRUE(server().requests().empty());
}

// ---- time-outs in virtual time -------------------------------------------------

TEST_F(HttpClientTest, StalledAnswerEndsWithTheReceiveTimeout) {
  server().addFault({{"path", "/api/v1/list"}, {"stall", true}});
  auto options = optionsFor(server().httpUrl());
  options.receiveTimeout = 300ms;
  HttpClient client(options);
  const auto started = loop.now();
  auto error = failureOf(client.get("/api/v1/list"));
  EXPECT_EQ(error.kind(), HttpErrorKind::receiveTimeout);
  EXPECT_EQ(error.description(), "Receive time-out: no data was received within 300 ms");
  // Measured on the loop's clock, the one the time-out runs on, so the check does not depend on
  // how fast the machine is.
  EXPECT_GE(loop.now() - started, 300ms);
  EXPECT_EQ(client.inFlight(), 0);
  // The time-out has to end the exchange itself and not just the future, or the stalled connection
  // would stay open behind it.
  EXPECT_EQ(loop.ioInFlight(), 0);
}

TEST_F(HttpClientTest, StalledUploadEndsWithTheSendTimeout) {
  // The server takes the connection but stops reading. Once the buffers on both sides are full,
  // the rest of the body cannot leave and the send time-out is the one that fires.
  server().addFault({{"path", "/upload"}, {"stall_read", true}});
  auto options = optionsFor(server().httpUrl());
  options.sendTimeout = 300ms;
  HttpClient client(options);
  // Far more than the socket buffers on both sides hold.
  const json::Json big = std::string(48 * 1024 * 1024, 'x');
  auto error = failureOf(client.post("/upload", big));
  EXPECT_EQ(error.kind(), HttpErrorKind::sendTimeout);
  EXPECT_EQ(error.description(), "Send time-out: the request was not sent within 300 ms");
}

TEST_F(HttpClientTest, UnansweredConnectEndsWithTheConnectTimeout) {
  // A listener whose one-place queue is full: the kernel drops further SYNs.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so bind picks a free one; getsockname then writes the real number
  // into the same struct, which the URL below is built from.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  // This connection takes the one place in the queue, and nothing accepts it, so the client's
  // attempt gets no answer, neither a yes nor a refusal.
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto options = optionsFor("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  options.connectTimeout = 300ms;
  HttpClient client(options);
  auto error = failureOf(client.get("/x"));
  EXPECT_EQ(error.kind(), HttpErrorKind::connectionTimeout);
  EXPECT_EQ(error.description(), "Connect time-out: no connection was made within 300 ms");
  ::close(filler);
  ::close(listener);
}

TEST_F(HttpClientTest, ClosingWithForceCancelsRequestsInFlight) {
  server().addFault({{"path", "/api/v1/list"}, {"stall", true}});
  HttpClient client(optionsFor(server().httpUrl()));
  auto pending = client.get("/api/v1/list");
  // Waits until the server has seen the request. Closing earlier would test a request still on its
  // way out, not one waiting for its answer.
  loop.runUntil([&] { return !server().requests().empty(); }, 5s);
  EXPECT_EQ(client.inFlight(), 1);
  // With true, requests under way are cancelled; the next test shows that a client merely going
  // out of scope lets them finish.
  client.close(true);
  auto error = failureOf(pending);
  EXPECT_EQ(error.kind(), HttpErrorKind::cancel);
  EXPECT_EQ(client.inFlight(), 0);
}

TEST_F(HttpClientTest, ARequestInFlightKeepsItsClientAlive) {
  // The delay keeps the answer back until the scope below has ended, so the request is still open
  // when its client handle is destroyed.
  server().addFault({{"path", "/api/v1/ping"}, {"delay_ms", 100}});
  Future<HttpResponse> pending;
  {
    HttpClient client(optionsFor(server().httpUrl()));
    pending = client.get("/api/v1/ping");
  }
  EXPECT_EQ(run(pending).statusCode, 200);
}

// ---- interceptors -------------------------------------------------------------

TEST_F(HttpClientTest, RequestInterceptorsSeeTheMergedRequestAndMayChangeIt) {
  auto options = optionsFor(server().httpUrl());
  options.headers = HttpHeaders{{"Accept", "application/json"}};
  HttpClient client(options);
  std::vector<std::string> seen;
  client.addRequestInterceptor([&](HttpRequest request) {
    // The names are taken as the hook receives them, which shows that the defaults were merged in
    // before it ran.
    seen = request.headers.names();
    // The hook fills the header just where it is missing, so the second call, which brings its
    // own, goes out unchanged.
    if (!request.headers.contains("Authorization")) request.headers.set("Authorization", "Bearer from-hook");
    return async::makeReadyFuture(std::move(request));
  });
  auto echoed = run(client.get("/__test/echo", {}, HttpHeaders{{"X-Call", "1"}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"Accept", "X-Call"}));
  EXPECT_EQ(echoedHeader(echoed, "Authorization"), "Bearer from-hook");
  auto own = run(client.get("/__test/echo", {}, HttpHeaders{{"Authorization", "Bearer mine"}}));
  EXPECT_EQ(echoedHeader(own, "Authorization"), "Bearer mine");
}

TEST_F(HttpClientTest, ErrorInterceptorMayRepeatTheRequestAfterAWaitInVirtualTime) {
  // times limits the fault to the first request, so the repeat gets the ordinary answer.
  server().addFault({{"path", "/api/v1/get-ad-ids"}, {"retry_after", "3"}, {"times", 1}});
  auto options = optionsFor(server().httpUrl());
  options.acceptance = Acceptance::below400;
  HttpClient client(options);
  int calls = 0;
  client.addErrorInterceptor(
      [&](HttpException error, HttpRequest request, HttpClient self) -> Future<std::optional<HttpResponse>> {
        // Counts failures handed to the hook and not requests; it is captured by reference, so it
        // must outlive them. The parameters are taken by value, because the coroutine still needs
        // them after it has waited.
        ++calls;
        // An empty result hands the failure on to the caller; a response in its place would become
        // the answer.
        if (!error.response() || error.response()->statusCode != 429) co_return std::nullopt;
        const auto wait = json::parseToInt(json::Json(error.response()->headers.get("retry-after").value_or("")));
        // Waits the 3 seconds the server asked for, or 2 when the header is missing or no number.
        // The time passes on the virtual clock.
        co_await async::delay(std::chrono::seconds(wait.value_or(2)));
        HttpRequest again;
        again.method = request.method;
        again.path = request.path;
        again.query = request.query;
        again.headers = request.headers;
        again.body = request.body;
        HttpResponse repeated = co_await self.send(std::move(again));
        co_return repeated;
      });
  const auto started = loop.now();
  auto answer = run(client.get("/api/v1/get-ad-ids"));
  EXPECT_EQ(answer.statusCode, 200);
  EXPECT_EQ(answer.body["iii"], "ca-app-pub-0000000000000000/1000000004");
  EXPECT_GE(loop.now() - started, 3s);
  // The repeat succeeded, so the hook was not called for it. Had it failed, send would have
  // brought the hook in again.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(server().requests().size(), 2u);

  // Passing the failure on leaves it as it was.
  auto missing = failureOf(client.get("/api/v1/nothing-here"));
  EXPECT_EQ(missing.kind(), HttpErrorKind::badResponse);
  EXPECT_EQ(missing.response()->statusCode, 404);
  // The hook saw the 404 as well and declined it, which raises the count without changing the
  // failure.
  EXPECT_EQ(calls, 2);
}

// ---- no secrets -----------------------------------------------------------------

TEST_F(HttpClientTest, ErrorsAndLogsCarryNoHeaderValueOrBody) {
  ScopedNetworkFault dns("secret-host.selvane.invalid", InjectedFailure::hostLookup);
  server().addFault({{"path", "/__test/drop"}, {"drop", true}});
  testing::LogCapture logs;
  // Each place a secret can sit has its own marker: two in headers, one in the request body, and
  // the last in a query and in an answer's body. A hit in a message thus tells where the leak
  // began.
  const std::vector<std::string> secrets{"Bearer tok-SECRET-1", "api-SECRET-2", "pw-SECRET-3", "SECRET-4"};
  auto options = optionsFor(server().httpUrl());
  options.headers = HttpHeaders{{"Authorization", secrets[0]}, {"X-API-Token", secrets[1]}};
  HttpClient client(options);
  std::vector<HttpException> errors;
  const json::Json body{{"password", secrets[2]}};
  errors.push_back(failureOf(client.post("/api/v1/nothing-here", body)));
  errors.push_back(failureOf(client.post("/__test/drop", body)));
  // The marker is part of the URL here, so a message may name the host but not the query.
  errors.push_back(failureOf(client.post("http://secret-host.selvane.invalid/x?key=" + secrets[3], body)));
  errors.push_back(failureOf(client.get("/__test/body", {{"status", "500"}, {"type", "text/plain"}, {"text", secrets[3]}})));
  ASSERT_EQ(errors.size(), 4u);
  // Searching an empty log would find no secret and prove nothing, so there must be lines to
  // search.
  EXPECT_FALSE(logs.lines().empty());
  for (const auto& error : errors) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos) << error.what();
      EXPECT_EQ(error.description().find(secret), std::string::npos);
      EXPECT_FALSE(logs.contains(secret)) << logs.text();
    }
  }
}

}  // namespace
}  // namespace selvane::platform::http
