// The local backend under abuse: what careless or hostile clients send must
// get a clear answer and leave the server answering everyone else.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <nlohmann/json.hpp>

#include "devserver/testing/devserver_process.h"

namespace selvane::devserver {
namespace {

using testing::DevServerProcess;

// Besides opening the API, this value is searched for in the request log, where it must not
// appear.
constexpr const char* kToken = "abuse-api-token";

class DevServerAbuseTest : public ::testing::Test {
 protected:
  // One server process serves the whole suite, so its request log carries over from test to test,
  // and a test that counts entries has to clear it first.
  static void SetUpTestSuite() {
    testing::DevServerOptions options;
    options.apiToken = kToken;
    // The redaction test depends on this setting.
    options.logSecrets = false;  // as a user runs it
    server_ = new DevServerProcess(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static DevServerProcess& server() { return *server_; }

  // Sends raw bytes on a fresh connection and returns everything the server
  // writes until it closes the connection or `until` appears.
  static std::string exchange(const std::string& bytes, const std::string& until = "") {
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", static_cast<quint16>(server().httpPort()));
    EXPECT_TRUE(socket.waitForConnected(10000));
    socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    socket.waitForBytesWritten(10000);
    std::string out;
    // Bytes can still be waiting after the server has closed the connection, so the loop goes on
    // until both are done.
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
      // Ends the wait when the connection closes or 10 seconds pass without data. A silent server
      // then yields what has arrived so far instead of hanging the test.
      if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000)) break;
      out += socket.readAll().toStdString();
      if (!until.empty() && out.find(until) != std::string::npos) break;
    }
    return out;
  }

  static int statusOf(const std::string& answer) {
    // In "HTTP/1.1 200 OK" the status starts at offset 9 and has three digits. An answer too short
    // to hold one gives 0, which matches no expected status.
    return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
  }

  // Asks the server to close the connection, which is how exchange() learns that the answer is
  // complete.
  static std::string get(const std::string& target, bool token = true) {
    return exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                    (token ? std::string("X-API-Token: ") + kToken + "\r\n" : "") + "\r\n");
  }

  static std::string send(const std::string& method, const std::string& target, const std::string& body) {
    return exchange(method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-API-Token: " + kToken +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
  }

  // A connection log with these Content-Length headers and this much of a body.
  static std::string withLengths(const std::vector<std::string>& lengths, const std::string& body) {
    std::string head = "POST /api/v1/log-connect HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-API-Token: " +
                       std::string(kToken) + "\r\nContent-Type: application/json\r\n";
    // The lengths are written exactly as given, even if repeated, malformed or at odds with the
    // body; send() would work out the right one.
    for (const auto& length : lengths) head += "Content-Length: " + length + "\r\n";
    return exchange(head + "\r\n" + body);
  }

  static bool stillAnswers() { return statusOf(get("/api/v1/ping")) == 200; }

 private:
  static DevServerProcess* server_;
};

DevServerProcess* DevServerAbuseTest::server_ = nullptr;

TEST_F(DevServerAbuseTest, HostileRequestsGetClearAnswersAndTheServerStaysUp) {
  const std::string longId(50000, '7');  // the head stays under its 64 KiB cap
  // The requests run while this table is being filled, in row order, so the checks below start
  // only after the last one has been answered.
  const struct {
    const char* name;
    std::string answer;
    int status;
  } cases[] = {
      {"very long node path", get("/api/v1/servers/" + longId + "/connection"), 401},
      {"very long inbox path", get("/api/v1/notifications/user/" + std::string(50000, 'u')), 200},
      {"deep JSON body", send("POST", "/api/v1/log-connect", std::string(100000, '[')), 422},
      {"number out of range", send("POST", "/api/v1/log-connect", R"({"n": 1e999999})"), 422},
      {"not JSON", send("POST", "/api/v1/auth/login", "email=a&password=b"), 422},
      {"wrong method on a known path", send("DELETE", "/api/v1/list", ""), 405},
      {"wrong method on a known prefix", send("POST", "/api/v1/user/account/5", "{}"), 405},
      {"unknown path", get("/api/v1/no-such-thing"), 404},
      {"header injection in a redirect", get("/__test/redirect?to=/x%0D%0ASet-Cookie:%20a=b"), 400},
      {"header injection in a type", get("/__test/body?type=text/plain%0AX-Evil:%201"), 400},
      {"status that is no number", get("/__test/body?status=abc"), 400},
      {"admin without the token", get("/__admin/requests", false), 401},
      {"admin with a wrong method", send("PUT", "/__admin/requests", ""), 405},
      {"lines ending in LF alone", exchange("GET /api/v1/ping HTTP/1.1\nHost: x\nConnection: close\n\n"), 200},
      {"deep JSON body to an admin call", send("POST", "/__admin/update-offer", std::string(100000, '[')), 400},
      {"two different lengths", withLengths({"2", "12"}, "{}"), 400},
      {"the same length twice", withLengths({"2", "2"}, "{}"), 200},
      {"a length with a sign", withLengths({"+2"}, "{}"), 400},
      {"a length past the digits", withLengths({"2x"}, "{}"), 400},
      // Refused from its head: the server never waits for the other 60 MB.
      {"a 60 MB body to the API", withLengths({"60000000"}, "{\"pad\": \""), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusOf(c.answer), c.status) << c.answer.substr(0, 300);
    // If the encoded line breaks in the redirect and type rows were copied into the answer's head,
    // these names would turn up as headers of their own.
    EXPECT_EQ(c.answer.find("Set-Cookie"), std::string::npos);
    EXPECT_EQ(c.answer.find("X-Evil"), std::string::npos);
  }
  // A row can get its right answer and still leave the server stuck, so a plain request follows at
  // the end.
  EXPECT_TRUE(stillAnswers());
}

// The request log keeps no secrets, copes with bodies that are not UTF-8 and
// holds cut bodies only.
TEST_F(DevServerAbuseTest, TheRequestLogRedactsSecretsAndStaysReadable) {
  // Leaves exactly the three requests below in the log, so that log[2] is the large one.
  server().clearRequests();
  send("POST", "/api/v1/auth/login", R"({"email": "demo@selvane.test", "password": "hunter2-Marmot"})");
  // The body is four bytes, as its length says, and is not valid UTF-8. The log must still come
  // out as JSON that parses.
  exchange("POST /__test/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer tok-Quokka-77\r\n"
           "Content-Length: 4\r\n\r\n\xff\xfe\x80\x81");
  // 1 << 20 is 1,048,576 letters, far above the 71,680 bytes allowed for the logged body below, so
  // the test passes only if the log cuts it.
  send("POST", "/api/v1/log-connect", "{\"pad\": \"" + std::string(1 << 20, 'p') + "\"}");
  const auto answer = server().call("GET", "/__admin/requests");
  ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
  const auto log = nlohmann::json::parse(answer.body);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(answer.body.find("hunter2-Marmot"), std::string::npos);
  EXPECT_EQ(answer.body.find("tok-Quokka-77"), std::string::npos);
  EXPECT_EQ(answer.body.find(kToken), std::string::npos);
  EXPECT_LT(log[2]["body"].get<std::string>().size(), 70u * 1024u);
}

// Clients that connect and then say nothing, or go away in the middle of the
// TLS handshake, must not wedge a port.
TEST_F(DevServerAbuseTest, AbandonedTlsHandshakesDoNotWedgeTheHttpsPort) {
  // Each round leaves one unfinished handshake behind; forty of them would use up a server that
  // gave every one a lasting place in a small pool.
  for (int i = 0; i < 40; ++i) {
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", static_cast<quint16>(server().httpsPort()));
    ASSERT_TRUE(socket.waitForConnected(10000));
    // The length is passed because the data holds a zero byte, at which a plain C string would end
    // after three bytes.
    socket.write("\x16\x03\x01\x00\x05hello", 10);  // the start of a handshake, never finished
    socket.waitForBytesWritten(1000);
    // abort() drops the connection at once, without the orderly close that would let pending data
    // go out first.
    socket.abort();
  }
  QSslSocket tls;
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  // The server's certificate comes from its own authority, which the default configuration does
  // not know; without this the handshake would fail on verification.
  config.addCaCertificates(QString::fromStdString(DevServerProcess::caFile().string()));
  tls.setSslConfiguration(config);
  tls.connectToHostEncrypted("127.0.0.1", static_cast<quint16>(server().httpsPort()));
  ASSERT_TRUE(tls.waitForEncrypted(10000)) << tls.errorString().toStdString();
  // Sent without a token, which ping does not ask for.
  const std::string request = std::string("GET /api/v1/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  tls.write(request.data(), static_cast<qint64>(request.size()));
  std::string out;
  while (out.find("\"ok\"") == std::string::npos && tls.waitForReadyRead(10000)) out += tls.readAll().toStdString();
  // If nothing arrived, statusOf() gives 0 and the test fails here.
  EXPECT_EQ(statusOf(out), 200) << out;
}

}  // namespace
}  // namespace selvane::devserver
