// The connection-diagnostics report and its screen: the report's lines and
// failure names, what the stored records give (and what they never carry),
// copying, refreshing, and the screen's pictures.
#include <gtest/gtest.h>

#include "app/core/services/adaptive_tunnel_status.h"
#include "app/features/diagnostics/connection_diagnostics_report.h"
#include "app/features/diagnostics/connection_diagnostics_screen.h"
#include "tests/app/features/feature_screen_fixture.h"
#include "toolkit/ui/text/clipboard.h"

namespace selvane::app {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The lines that open a report with records, ending in a blank line. The source label has nothing
// after it here. The report without records has no blank line, so its test spells out the whole
// text.
const std::string kHead = "构建：ios-20261124-status-v4\n源码：\n\n";

TEST(ConnectionDiagnosticsReportTest, EachRecordBecomesABlockOfItsPresentLines) {
  // A key that is missing gives no line, except the time, whose label stays with nothing after it.
  // A route with one end missing shows "-" for from and "Unknown" for to. The from side keeps its
  // raw code while the to side gets a display name. A null or negative sample reads as failed, so
  // -3 gives 失败, and 120.0 keeps its decimal.
  const struct {
    const char* record;
    const char* block;
  } cases[] = {
      {R"({"time": "2026-01-02T03:04:05.000Z", "reason": "initial_connection"})",
       "时间：2026-01-02T03:04:05.000Z\n事件：Initial connection"},
      {R"({"reason": "connection_diagnostic", "from": "tuic"})", "时间：\n事件：connection diagnostic\n线路：tuic → Unknown"},
      {R"({"time": "t", "to": "hysteria2"})", "时间：t\n线路：- → Hysteria2"},
      {R"({"time": "t", "from": "reality", "to": "reality"})", "时间：t\n线路：reality → VLESS + Reality"},
      {R"({"time": "t", "samples_ms": {"reality": 120, "tuic": null, "hysteria2": -3}})",
       "时间：t\n线路探测：reality=120 ms, tuic=失败, hysteria2=失败"},
      {R"({"time": "t", "samples_ms": {"reality": 120.0, "tuic": 120.5}})", "时间：t\n线路探测：reality=120.0 ms, tuic=120.5 ms"},
      {R"({"time": "t", "failures": {"hysteria2": "cloudflare=dns_error;gstatic=timeout"}})",
       "时间：t\n失败详情：hysteria2: DNS 解析失败 [cloudflare=dns_error;gstatic=timeout]"},
      {R"({"time": "t", "verified": false, "attempt_ms": 0})", "时间：t\n线路验证：未通过\n耗时：0 ms"},
      // Every line, in its fixed order, whatever the record's own order.
      {R"({"failures": {"tuic": "request_error"}, "samples_ms": {"tuic": 9}, "attempt_ms": 1500, "verified": true,
           "ipc_result": "ok", "core_state": "running", "system_state": "connected", "error_code": "NE_5",
           "result": "passed", "to": "tuic", "from": "reality", "reason": "active_unreachable", "stage": "probe",
           "time": "t"})",
       "时间：t\n阶段：probe\n事件：Active route unavailable\n线路：reality → TUIC\n结果：passed\n系统错误码：NE_5\n"
       "iOS 系统隧道：connected\n协议核心：running\n状态通信：ok\n线路验证：通过\n耗时：1500 ms\n线路探测：tuic=9 ms\n"
       "失败详情：tuic: request_error [request_error]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // The block must follow the head exactly, with no line break at the end. The records keep the
    // key order of their text, so the last case, written back to front, shows that the report sets
    // the order.
    EXPECT_EQ(connectionDiagnosticsReport({Json::parse(c.record)}), kHead + c.block);
  }
}

TEST(ConnectionDiagnosticsReportTest, NoRecordsAndSeveralRecords) {
  EXPECT_EQ(connectionDiagnosticsReport({}), "构建：ios-20261124-status-v4\n源码：\n连接诊断日志：暂无记录");
  // Blocks are separated by one blank line and keep the order of the list.
  EXPECT_EQ(connectionDiagnosticsReport({Json::parse(R"({"time": "a"})"), Json::parse(R"({"time": "b"})")}),
            kHead + "时间：a\n\n时间：b");
}

TEST(ConnectionDiagnosticsReportTest, FailureCodesTakeTheFirstNameThatApplies) {
  // Order decides where several names could apply: tls_handshake_timeout, dial_timeout and
  // https_timeout all end in "timeout" and must be tried before the plain one. A code may also sit
  // inside a longer text, as in "gstatic=cancelled". A code without a name is returned unchanged,
  // and so is the Android one with an unknown step.
  const std::pair<const char*, const char*> cases[] = {
      {"android_tun_dns_io_error", "Android 设置 VPN DNS失败"},
      {"android_tun_ipv6_address_illegal_state", "Android 设置 VPN IPv6 地址失败"},
      {"android_tun_unknown_io_error", "android_tun_unknown_io_error"},
      {"android_socket_protect_failed", "Android VPN 外连套接字保护失败"},
      {"tun_configure_error", "配置 VPN 接口失败"},
      {"tls_handshake_timeout", "TLS 握手超时"},
      {"dial_timeout", "连接节点/目标超时"},
      {"https_timeout", "TLS/HTTPS 阶段超时"},
      {"timeout", "连接超时"},
      {"node_tls_handshake_error", "节点 TLS 握手失败"},
      {"http_status_503", "HTTP 探测状态异常（http_status_503）"},
      {"network_extension_error_12", "iOS 隧道网络设置失败（network_extension_error_12）"},
      {"gstatic=cancelled", "探测被取消"},
      {"request_error", "request_error"},
      {"", ""},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(diagnosticFailureName(code), name) << code;
}

// The screen reads its records from the stored preferences, so tests fill the store first and then
// open or refresh the screen. Expected texts are built from the same store by the report function.
class ConnectionDiagnosticsScreenTest : public testing::FeatureScreenTest {
 protected:
  // The settings page pushes the screen as a page of its own.
  void startOnDiagnostics(QSizeF size) {
    // The app is started at the wanted size first, since the screen needs something to be pushed
    // onto. Settling lets the page change and the first load finish before a test looks.
    start(size);
    clearAndPushPage([] { return ui::make<ConnectionDiagnosticsScreen>(); });
    tester->settle();
  }
  // Stores records the way the connection core does (cleaned on the way in).
  void storeRecords(std::vector<Json> records) {
    // A tester of its own lends a scheduler for the store's asynchronous call, so records can be
    // stored before, or beside, the app under test.
    ui::Tester scratch;
    scratch.scheduler().run(AdaptiveDiagnosticStore::appendNew(std::move(records)));
  }
  // Three records that fill different lines: a first connection with a fractional and a failed
  // sample, a route switch with a two-part failure text, and a failed system start with an error
  // code.
  void storeSample() {
    storeRecords({Json::parse(R"({"time": "2026-12-17T08:01:02.000Z", "reason": "initial_connection",
                                  "stage": "probe", "to": "reality", "verified": true, "attempt_ms": 842,
                                  "samples_ms": {"reality": 118, "hysteria2": 164.5, "tuic": null}})"),
                  Json::parse(R"({"time": "2026-12-17T08:14:40.000Z", "reason": "active_unreachable",
                                  "from": "reality", "to": "hysteria2", "result": "switched", "verified": true,
                                  "attempt_ms": 1290,
                                  "failures": {"reality": "cloudflare=tls_handshake_timeout;gstatic=dial_timeout"}})"),
                  Json::parse(R"({"time": "2026-12-17T09:30:11.000Z", "reason": "connection_diagnostic",
                                  "stage": "system_vpn_start", "result": "failed", "error_code": "NEVPNErrorDomain_5",
                                  "to": "tuic"})")});
  }
  // Builds the report from what is stored now, without the screen, so it can tell a screen that
  // shows old records from one that is up to date.
  std::string stored() {
    ui::Tester scratch;
    return scratch.scheduler().run(buildConnectionDiagnosticsReport());
  }
};

TEST_F(ConnectionDiagnosticsScreenTest, TheReportCarriesOnlyTheCleanedRecordsAndNoSecrets) {
  // The token, password and address are extra members that cleaning must drop, while the reason
  // and stage are ordinary ones that may stay.
  storeRecords({Json::parse(R"({"time": "2026-12-17T08:01:02.000Z", "reason": "initial_connection",
                                "token": "secret-token-1", "password": "hunter2", "server_ip": "203.0.113.9",
                                "stage": "probe"})")});
  const std::string report = stored();
  for (const char* secret : {"secret-token-1", "hunter2", "203.0.113.9"}) {
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
  }
  // A harmless line has to be there as well, or an empty report would pass the search for secrets.
  EXPECT_NE(report.find("事件：Initial connection"), std::string::npos) << report;

  // A store that holds no list gives the no-records report.
  storeString(AdaptiveDiagnosticStore::kPreferenceKey, "{not json");
  // Text that does not parse is treated as an empty store, so the user gets the ordinary report
  // and not an error.
  EXPECT_EQ(stored(), connectionDiagnosticsReport({}));
}

TEST_F(ConnectionDiagnosticsScreenTest, ShowsCopiesAndRefreshesTheRecords) {
  startOnDiagnostics(kPhone);
  EXPECT_TRUE(showsText("ios-20261124-status-v4\n暂无连接记录\n发起连接或遇到线路切换后，日志会保存在这里。"));
  tapLabel("复制全部日志");
  // Copying works with no records too: the clipboard gets the build lines and the no-records line,
  // not an empty text.
  EXPECT_EQ(ui::clipboardText(), connectionDiagnosticsReport({}));
  EXPECT_TRUE(showsText("诊断日志已复制"));

  // New records show only after a refresh.
  storeSample();
  // Five seconds go by without a tap, so a screen that reloaded on its own would show the count
  // and fail the next check.
  tester->pump(5s);
  EXPECT_TRUE(tester->findByText("最近 3 条记录，保存在本机。").empty());
  tapLabel("刷新");
  EXPECT_TRUE(showsText("最近 3 条记录，保存在本机。"));
  // Taken after the refresh as the one expected text: the screen must show it and the copy must
  // match it, so the two cannot drift apart.
  const std::string report = stored();
  EXPECT_TRUE(showsText(report));
  tapLabel("复制全部日志");
  EXPECT_EQ(ui::clipboardText(), report);
}

TEST_F(ConnectionDiagnosticsScreenTest, Pictures) {
  storeSample();
  for (const testing::Look look : {testing::Look::ink, testing::Look::mist}) {
    // The look is set before the app starts, so the whole page is built with it.
    useLook(look);
    for (const QSizeF size : {kPhone, kDesktop}) {
      SCOPED_TRACE(lookName(look) + " " + sizeName(size));
      startOnDiagnostics(size);
      // Two looks by two sizes make four pictures. Both go into the name, so no combination is
      // compared with another's picture.
      expectGolden("diagnostics_records_" + sizeName(size) + "_" + lookName(look));
    }
  }
}

}  // namespace
}  // namespace selvane::app
