/*
 * Turns stored connection records into one plain Chinese text. Control runs from the asynchronous
 * builder through the store read to the formatter, which writes one block per record in the order
 * given. Within a block, a field the record lacks adds no line, except the time, whose label is
 * written regardless. Failure codes go through fixed tables, and a code that no table covers
 * appears as it stands. The helpers keep no state and change no record, so equal records give
 * equal text.
 */
#include "app/features/diagnostics/connection_diagnostics_report.h"

#include <array>
#include <charconv>
#include <exception>
#include <optional>
#include <utility>

#include "app/core/services/adaptive_tunnel_status.h"

namespace selvane::app {

namespace {

using Json = nlohmann::ordered_json;

// Built from a constexpr tag, so this start-up initialiser depends on no other file's
// initialisation order.
const std::string kNoRecordsReport =
    "构建：" + std::string(kDiagnosticsBuildTag) + "\n源码：\n连接诊断日志：暂无记录";

// A stored value as the user should read it: texts without quotes, the rest
// in its JSON form.
std::string asStored(const Json& value) {
  // Taken out as a plain text because dump() would put quotes around it and escape characters
  // inside it.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) {
    // The shortest form that reads back, with at least one digit after the point.
    std::array<char, 64> buffer{};
    const double number = value.get<double>();
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    if (error != std::errc()) return value.dump();
    std::string out(buffer.data(), end);
    // A double of 3 comes out of to_chars as "3" and leaves here as "3.0", while 2.5 and 1e+30
    // already show that they are floating point. The "n" in the set keeps "nan" and "inf" from
    // gaining a ".0".
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
  }
  return value.dump();
}

// Null means that the key is absent or the record is no object. A key stored with a JSON null
// still gives a valid pointer, and block() relies on that difference for the reason. The pointer
// leads into the record, so it must not outlive it.
const Json* member(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// An absent target reads "Unknown", but one stored as JSON null reads "null", since asStored dumps
// it. A route without a display name here passes through unchanged.
std::string routeName(const Json* to) {
  if (!to) return "Unknown";
  const std::string value = asStored(*to);
  if (value == "reality") return "VLESS + Reality";
  if (value == "hysteria2") return "Hysteria2";
  if (value == "tuic") return "TUIC";
  return value;
}

// Only a number from zero up is a measured time: 42 gives "42 ms" and 0 gives "0 ms", while -1,
// null or a text reads as a failed probe.
std::string sampleText(const Json& value) {
  if (value.is_number() && value.get<double>() >= 0) return asStored(value) + " ms";
  return "失败";
}

// Entries keep their stored order, since ordered_json iterates in insertion order. The separator
// depends on the text so far being non-empty, so `each` should return some text for every entry.
template <typename Each>
std::string joinMap(const Json& map, Each each) {
  std::string out;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!out.empty()) out += ", ";
    out += each(it.key(), it.value());
  }
  return out;
}

// Every line after the first brings its own leading newline, so a block ends without one and the
// report alone decides the space between blocks.
std::string block(const Json& record) {
  std::string out = "时间：";
  if (const Json* time = member(record, "time")) out += asStored(*time);
  auto line = [&out](std::string_view label, const std::string& value) {
    out += '\n';
    out += label;
    out += value;
  };
  auto plain = [&](const char* key, std::string_view label) {
    if (const Json* value = member(record, key)) line(label, asStored(*value));
  };
  plain("stage", "阶段：");
  // A stored null is passed on as nullopt so that reasonName chooses the wording; an absent reason
  // leaves the line out altogether.
  if (const Json* reason = member(record, "reason")) {
    line("事件：", AdaptiveTunnelStatus::reasonName(reason->is_null() ? std::nullopt
                                                                      : std::optional<std::string>(asStored(*reason))));
  }
  const Json* from = member(record, "from");
  const Json* to = member(record, "to");
  // One known end is enough for the line: a record with only a "tuic" target gives "- → TUIC".
  if (from || to) line("线路：", (from ? asStored(*from) : std::string("-")) + " → " + routeName(to));
  plain("result", "结果：");
  plain("error_code", "系统错误码：");
  plain("system_state", "iOS 系统隧道：");
  plain("core_state", "协议核心：");
  plain("ipc_result", "状态通信：");
  if (const Json* verified = member(record, "verified")) {
    // Only a JSON true counts as passed; false, null, the number 1 and the text "true" all read as
    // not passed. The type test comes first because get<bool>() throws on a value of another type.
    line("线路验证：", verified->is_boolean() && verified->get<bool>() ? "通过" : "未通过");
  }
  if (const Json* attempt = member(record, "attempt_ms")) line("耗时：", asStored(*attempt) + " ms");
  // Anything but an object is skipped, as joinMap needs keys. {"tuic": 42, "reality": null}
  // becomes "tuic=42 ms, reality=失败".
  if (const Json* samples = member(record, "samples_ms"); samples && samples->is_object()) {
    line("线路探测：", joinMap(*samples, [](const std::string& key, const Json& value) {
           return key + "=" + sampleText(value);
         }));
  }
  if (const Json* failures = member(record, "failures"); failures && failures->is_object()) {
    // The raw code stays in brackets behind its name, because several codes can share one name:
    // {"tuic": "dial_timeout"} gives "tuic: 连接节点/目标超时 [dial_timeout]".
    line("失败详情：", joinMap(*failures, [](const std::string& key, const Json& value) {
           const std::string code = asStored(value);
           return key + ": " + diagnosticFailureName(code) + " [" + code + "]";
         }));
  }
  return out;
}

// substr clamps its length, so a text shorter than the prefix compares unequal instead of reading
// past its end.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// The lookup goes from the most specific rule to the loosest: Android interface steps by prefix,
// whole codes, then fragments found anywhere. The order matters: "android_tun_dns_error" must be
// caught as an interface step, or the fragment "dns_error" would name it a DNS resolution failure.
std::string diagnosticFailureName(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTunSteps = {{
      {"builder", "创建 VPN 接口配置"},
      {"ipv4_address", "设置 VPN IPv4 地址"},
      {"ipv6_address", "设置 VPN IPv6 地址"},
      {"dns", "设置 VPN DNS"},
      {"routes", "设置 VPN 路由"},
      {"establish", "建立系统 VPN 接口"},
      {"descriptor", "获取 VPN 接口句柄"},
  }};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kExact = {{
      {"android_socket_protect_failed", "Android VPN 外连套接字保护失败"},
      {"config_parse_error", "协议配置解析失败"},
      {"core_create_error", "协议核心创建失败"},
      {"core_start_error", "协议核心启动失败"},
      {"tun_name_error", "查询 VPN 接口名称失败"},
      {"tun_fd_duplicate_error", "复制 VPN 接口句柄失败"},
      {"tun_stack_start_error", "启动 VPN 网络栈失败"},
      {"tun_interface_start_error", "启动 VPN 接口失败"},
      {"tun_configure_error", "配置 VPN 接口失败"},
      {"tunnel_probe_failed", "实际 VPN 出口验证失败"},
  }};
  // In this order: the first text found anywhere in the code names it.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kContained = {{
      {"android_socket_protect_failed", "Android VPN 外连套接字保护失败"},
      {"dial_connection_refused", "连接节点被拒绝"},
      {"dial_network_unreachable", "连接节点时网络不可达"},
      {"dial_host_unreachable", "连接节点时主机不可达"},
      {"dial_connection_reset", "节点连接被重置"},
      {"dial_connection_closed", "节点连接提前关闭"},
      {"dial_permission_denied", "系统拒绝节点连接权限"},
      {"dial_socket_exhausted", "系统套接字资源不足"},
      {"reality_verification_failed", "Reality 节点身份验证失败"},
      {"reality_key_exchange_error", "Reality 密钥交换失败"},
      {"node_tls_handshake_error", "节点 TLS 握手失败"},
      {"dns_error", "DNS 解析失败"},
      {"dial_timeout", "连接节点/目标超时"},
      {"https_timeout", "TLS/HTTPS 阶段超时"},
      {"tls_handshake_timeout", "TLS 握手超时"},
      {"timeout", "连接超时"},
      {"tls_certificate_error", "TLS 证书校验失败"},
      {"tls_handshake_error", "TLS 握手失败"},
      {"https_transport_error", "HTTPS 请求传输失败"},
      {"dial_error", "连接目标节点失败"},
      {"http_status_", ""},
      {"network_extension_error_", ""},
      {"probe_engine_start_error", "协议探测核心启动失败"},
      {"outbound_missing", "配置缺少对应协议出口"},
      {"cancelled", "探测被取消"},
  }};

  if (startsWith(code, "android_tun_")) {
    for (const auto& [step, text] : kTunSteps) {
      // The underscore after the step is part of the match, so a bare "android_tun_dns" is not
      // taken here and, matching nothing later, comes back unchanged.
      if (startsWith(code, "android_tun_" + std::string(step) + "_")) return "Android " + std::string(text) + "失败";
    }
  }
  for (const auto& [exact, name] : kExact) {
    if (code == exact) return std::string(name);
  }
  // The position in the table decides, not the position in the code. "tls_handshake_timeout"
  // therefore has to stand before "timeout", which it contains; a new entry belongs ahead of any
  // shorter text found inside it.
  for (const auto& [contained, name] : kContained) {
    if (code.find(contained) == std::string_view::npos) continue;
    // These two fragments are only the start of a code, so the whole code goes into the text and
    // keeps its ending: "http_status_503" is shown in full.
    if (contained == "http_status_") return "HTTP 探测状态异常（" + std::string(code) + "）";
    if (contained == "network_extension_error_") return "iOS 隧道网络设置失败（" + std::string(code) + "）";
    return std::string(name);
  }
  return std::string(code);
}

std::string connectionDiagnosticsReport(const std::vector<Json>& records) {
  if (records.empty()) return kNoRecordsReport;
  std::string out = "构建：" + std::string(kDiagnosticsBuildTag) + "\n源码：\n\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The blank line goes between blocks only, so the report has none at its end.
    if (i > 0) out += "\n\n";
    out += block(records[i]);
  }
  return out;
}

async::Future<std::string> buildConnectionDiagnosticsReport() {
  std::vector<Json> records;
  // The await sits inside the try so that a failed read is rethrown here; the formatter then gets
  // an empty list and gives the no-records report.
  try {
    records = co_await AdaptiveDiagnosticStore::read();
  } catch (const std::exception&) {
    records.clear();  // an unreadable store holds no records for the report
  }
  co_return connectionDiagnosticsReport(records);
}

}  // namespace selvane::app
