/*
 * Turns a failed node-list request into a report a user can copy. capture() sorts the exception
 * and the HTTP answer, if there is one, into a code with a summary, an advice and a line of
 * evidence; report() lays one such record out as text. ServerListLoadException joins the reports
 * of its diagnostics beneath a header with the system and the configured backend. The response
 * body enters the evidence only as the name of its type.
 */
#include "app/core/api/server_load_diagnostic.h"

#include <QSysInfo>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cctype>
#include <regex>
#include <utility>

#include "app/core/api/api_exception.h"
#include "app/core/config/app_config.h"
#include "platform/http/http_exception.h"
#include "platform/json/json_read.h"
#include "toolkit/core/text.h"

namespace selvane::app {

namespace {

namespace http = platform::http;
namespace js = platform::json;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The name of the error's type as this system calls it.
std::string typeNameOf(std::exception_ptr error) {
  // Handlers are tried from top to bottom, so a type derived from std::exception has to be caught
  // above the std::exception handler or it is reported under that generic name.
  try {
    std::rethrow_exception(error);
  } catch (const http::HttpException&) {
    return "HttpException";
  } catch (const js::JsonTypeError&) {
    return "JsonTypeError";
  } catch (const js::JsonFormatError&) {
    return "JsonFormatError";
  } catch (const ApiException&) {
    return "ApiException";
  } catch (const ServerListLoadException&) {
    return "ServerListLoadException";
  } catch (const std::exception&) {
    return "std::exception";
  } catch (...) {
    return "unknown";
  }
}

const char* kTimeoutAdvice = "切换网络重试，并核对同一时间的服务器访问日志与响应耗时。";

struct Texts {
  const char* code;
  const char* summary;
  const char* advice;
};

// UNCLASSIFIED has to stay last, since textsFor() falls back to the final row. The count is
// written out and must match the rows: a larger one would leave null codes, which the comparison
// there cannot take. HTTP_, TIMEOUT_ and RESPONSE_TOO_LARGE codes have no row because capture()
// writes their texts itself.
constexpr std::array<Texts, 9> kTexts = {{
    {"TLS_HANDSHAKE", "客户端 HTTPS/TLS 握手或证书校验失败，未完成节点接口请求。",
     "核对手机日期时间、服务器证书域名、有效期和完整证书链；Safari 能打开首页不代表此请求已通过 TLS 校验。"},
    {"DNS_LOOKUP", "客户端未能把后台域名解析为 IP 地址。", "检查手机当前 DNS、Wi-Fi/移动网络；切换网络后重试，并核对后台域名解析。"},
    {"NETWORK_PERMISSION", "操作系统拒绝了客户端的网络套接字操作。", "检查 iPhone 设置中此应用的无线数据/蜂窝网络权限，以及设备网络限制。"},
    {"CONNECTION_REFUSED", "连接被拒绝，未取得 HTTP 响应。", "核对后台 HTTPS 监听端口、防火墙和反向代理服务。"},
    {"CONNECTION_RESET", "网络连接被重置，未完整取得节点响应。", "切换网络重试，并对照反向代理/防火墙日志检查连接中断原因。"},
    {"CONNECTION_TIMEOUT", "网络套接字连接超时。", "检查手机到后台的连通性与服务器端口；单凭超时不能确定中断位置。"},
    {"SOCKET_ERROR", "网络套接字失败，未取得完整 HTTP 响应。", "根据系统错误码检查手机网络、应用网络权限及后台访问日志。"},
    {"RESPONSE_FORMAT", "接口响应未通过 JSON 或节点字段解析。",
     "检查 API 是否返回 HTML/验证码页面，或节点字段类型与客户端不一致；对照对应接口响应修复。"},
    {"UNCLASSIFIED", "请求失败，现有客户端证据不足以确定根因。", "复制此诊断，结合服务器访问日志核对；不能据此认定是证书或网络故障。"},
}};

const Texts& textsFor(std::string_view code) {
  for (const auto& t : kTexts) {
    if (code == t.code) return t;
  }
  return kTexts.back();
}

// Expects a status other than 200. One outside the listed cases, such as 204 or 418, gets the
// general advice at the end.
std::string adviceForStatus(int status) {
  if (status == 401 || status == 403) {
    return "服务器拒绝此请求；核对移动端 API 令牌与服务器鉴权/WAF 日志。此状态本身不能区分令牌错误和访问规则拦截。";
  }
  if (status == 404) return "核对后台 API 路由、部署版本和站点伪静态规则。";
  if (status == 429) return "接口限流；稍后重试，并检查后台限流和客户端请求次数。";
  if (status >= 500) return "检查后台应用及反向代理错误日志。";
  if (status >= 300 && status <= 399) return "接口发生重定向；核对 API 地址和 HTTPS/域名跳转规则。";
  return "根据此状态码检查后台访问日志。";
}

// Both sides are lower-cased before matching, so the spelling here may mix cases. Several rows can
// match one message, and each adds its hint to the evidence.
constexpr std::array<std::pair<const char*, const char*>, 8> kTlsHints = {{
    {"CERTIFICATE_VERIFY_FAILED", "证书校验失败"},
    {"certificate has expired", "证书已过期"},
    {"certificate is not yet valid", "证书尚未生效"},
    {"unable to get local issuer certificate", "无法建立本地信任链"},
    {"unable to verify the first certificate", "无法验证服务端证书链"},
    {"self signed certificate", "证书链包含不受信任的自签名证书"},
    {"Hostname mismatch", "证书域名不匹配"},
    {"WRONG_VERSION_NUMBER", "TLS 协议版本不符"},
}};

// "type/subtype" of letters, digits and ".+-", at most 255 characters. Read
// by hand: a backtracking pattern runs out of stack on a long hostile value.
bool isPlainMediaType(std::string_view mime) {
  if (mime.empty() || mime.size() > 255) return false;
  const auto slash = mime.find('/');
  // Needs text on both sides of the first slash: "/html" and "text/" fail here, while "a/b/c"
  // fails in the loop, where a second slash is not an accepted character.
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == mime.size()) return false;
  for (std::size_t i = 0; i < mime.size(); ++i) {
    if (i == slash) continue;
    // std::isalnum is undefined for negative values, which a plain char above 127 may be.
    const auto c = static_cast<unsigned char>(mime[i]);
    if (!std::isalnum(c) && c != '.' && c != '+' && c != '-') return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

// Unpacks the exception, gathers evidence, then picks the code. A status other than 200 outranks
// everything else; after it come TLS, socket, time-out, body limit and format, and the first that
// fits decides.
ServerLoadDiagnostic ServerLoadDiagnostic::capture(std::exception_ptr error, int attempt, std::int64_t elapsedMs,
                                                   std::string endpoint,
                                                   const std::optional<http::HttpResponse>& response,
                                                   std::string stage) {
  // Copies, because the details are needed after the handlers below have ended.
  std::optional<http::HttpException> clientError;
  std::optional<js::JsonTypeError> typeError;
  bool formatError = false;
  std::string errorText;
  try {
    std::rethrow_exception(error);
  } catch (const http::HttpException& e) {
    clientError = e;
  } catch (const js::JsonTypeError& e) {
    typeError = e;
  } catch (const js::JsonFormatError&) {
    formatError = true;
  } catch (...) {
    // Any other kind is told by its text below.
  }

  // The response passed in wins over the one the HTTP exception carries; with neither, there is no
  // status and no body evidence.
  const std::optional<http::HttpResponse>& answer = response ? response : (clientError ? clientError->response() : response);
  const std::optional<int> status = answer ? std::optional<int>(answer->statusCode) : std::nullopt;
  // The underlying failure of an HTTP error, when it has one; otherwise the error itself.
  const std::optional<http::HttpCause> cause = clientError ? clientError->cause() : std::nullopt;
  // A parse failure wrapped in an HTTP exception counts as a format error too.
  if (cause) formatError = cause->type == http::HttpCause::Type::format;

  std::vector<std::string> evidence;
  evidence.push_back("exception=" + typeNameOf(error));
  if (clientError) evidence.push_back("http-error=" + std::string(http::kindName(clientError->kind())));
  if (cause) evidence.push_back("cause=" + std::string(cause->typeName()));
  if (answer) {
    evidence.push_back("body-type=" + js::typeName(answer->body));
    if (auto type = answer->headers.get("content-type")) {
      // Drops parameters: "text/html; charset=utf-8" becomes "text/html". Without a semicolon
      // find() gives npos and the whole value is kept.
      const std::string mime = type->substr(0, type->find(';'));
      if (isPlainMediaType(mime)) evidence.push_back("content-type=" + mime);
    }
  }

  ServerLoadDiagnostic d;
  d.capturedAt = platform::DateTime::now().toUtc();
  d.endpoint = std::move(endpoint);
  // The parameter is moved from here, so the checks below read d.stage.
  d.stage = std::move(stage);
  d.attempt = attempt;
  d.elapsedMs = elapsedMs;
  d.statusCode = status;

  // A failure with status 200, such as an unreadable body, goes on to the other branch, as does
  // one without any answer.
  if (status && *status != 200) {
    d.code = "HTTP_" + std::to_string(*status);
    d.summary = "节点接口返回 HTTP " + std::to_string(*status) + "，未成功取得节点列表。";
    d.advice = adviceForStatus(*status);
  } else {
    const bool handshake = cause && cause->type == http::HttpCause::Type::handshake;
    const auto kind = clientError ? std::optional(clientError->kind()) : std::nullopt;
    if (handshake || kind == http::HttpErrorKind::badCertificate) {
      d.code = "TLS_HANDSHAKE";
      // A bad certificate reported without a handshake cause gets the same code but no hints.
      if (handshake) {
        const std::string text = ascii::toLower(cause->message + " " + (cause->osError ? cause->osError->message : ""));
        if (cause->osError) evidence.push_back("tls-os-error=" + std::to_string(cause->osError->code));
        for (const auto& [phrase, hint] : kTlsHints) {
          if (contains(text, ascii::toLower(phrase))) evidence.emplace_back(hint);
        }
      }
    } else if (cause && cause->type == http::HttpCause::Type::socket) {
      // Socket causes are examined before the time-out kinds, so a time-out with a socket cause
      // gets its code from this text. The first matching phrase wins: "failed host lookup"
      // together with "connection refused" gives DNS_LOOKUP.
      const std::string text = ascii::toLower(cause->message + " " + (cause->osError ? cause->osError->message : ""));
      if (cause->osError) evidence.push_back("os-error=" + std::to_string(cause->osError->code));
      if (contains(text, "failed host lookup") || contains(text, "name or service not known") ||
          contains(text, "nodename nor servname")) {
        d.code = "DNS_LOOKUP";
      } else if (contains(text, "permission denied") || contains(text, "operation not permitted")) {
        d.code = "NETWORK_PERMISSION";
      } else if (contains(text, "refused")) {
        d.code = "CONNECTION_REFUSED";
      } else if (contains(text, "reset")) {
        d.code = "CONNECTION_RESET";
      } else if (contains(text, "timed out")) {
        d.code = "CONNECTION_TIMEOUT";
      } else {
        d.code = "SOCKET_ERROR";
      }
    } else if (kind == http::HttpErrorKind::connectionTimeout || kind == http::HttpErrorKind::sendTimeout ||
               kind == http::HttpErrorKind::receiveTimeout) {
      std::string name(http::kindName(*kind));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
      d.code = "TIMEOUT_" + name;
      const char* phase = *kind == http::HttpErrorKind::connectionTimeout ? "建立连接"
                          : *kind == http::HttpErrorKind::sendTimeout     ? "发送请求"
                                                                          : "等待响应";
      // Setting the summary here keeps the table lookup at the end from replacing it.
      d.summary = std::string("节点请求在") + phase + "阶段超时。";
      d.advice = kTimeoutAdvice;
    } else if (clientError && clientError->bodyLimit()) {
      // Not the network: the answer is bigger than this client takes.
      const std::string limit = std::to_string(*clientError->bodyLimit());
      d.code = "RESPONSE_TOO_LARGE";
      evidence.push_back("body-limit=" + limit);
      d.summary = "节点接口的响应大于客户端上限 " + limit + " 字节（larger than " + limit + " bytes），未读取。";
      d.advice = "核对节点数量与响应大小；节点目录超出应用可容纳的规模时，请分页或精简字段。";
    } else if (d.stage == "parse" || formatError) {
      // At the "parse" stage an exception of any type that reached this point counts as a format
      // failure.
      d.code = "RESPONSE_FORMAT";
      if (typeError) {
        // Captures just the two type names: "type 'String' is not a subtype of type 'int'" gives
        // "actual-type=String; expected-type=int". A message of another form adds nothing.
        static const std::regex kTypeText(
            "type '([A-Za-z0-9_<>?, ]+)' is not a subtype of type '([A-Za-z0-9_<>?, ]+)'");
        std::smatch m;
        // Has to be a named string: the matches in m point into it.
        const std::string text = typeError->what();
        if (std::regex_search(text, m, kTypeText)) {
          evidence.push_back("actual-type=" + m[1].str() + "; expected-type=" + m[2].str());
        }
      }
    } else {
      d.code = "UNCLASSIFIED";
    }
    // An empty summary marks the branches that set only a code.
    if (d.summary.empty()) {
      const Texts& texts = textsFor(d.code);
      d.summary = texts.summary;
      d.advice = texts.advice;
    }
  }
  d.evidence = joined(evidence, "; ");
  return d;
}

std::string ServerLoadDiagnostic::report() const {
  return "时间 UTC: " + capturedAt.toIso8601String() + "\n接口: " + endpoint + "\n阶段: " + stage +
         "；尝试: " + std::to_string(attempt) + "；耗时: " + std::to_string(elapsedMs) + "ms\nHTTP: " +
         (statusCode ? std::to_string(*statusCode) : std::string("未取得响应")) + "\n诊断码: " + code +
         "\n结论: " + summary + "\n依据: " + evidence + "\n处理建议: " + advice;
}

// The body reads the members, since the parameters have been moved from by then.
ServerListLoadException::ServerListLoadException(std::vector<ServerLoadDiagnostic> diagnostics,
                                                 std::string configuration)
    : diagnostics_(std::move(diagnostics)), configuration_(std::move(configuration)) {
  // The report describes the device this runs on.
  report_ = "节点加载诊断 / Node loading diagnostics\n系统: " + QSysInfo::kernelType().toStdString() + " " +
            QSysInfo::prettyProductName().toStdString() + "\n" + configuration_ + "\n\n";
  std::vector<std::string> reports;
  for (const auto& d : diagnostics_) reports.push_back(d.report());
  report_ += joined(reports, "\n\n");
  // Whatever is added to the evidence or the configuration text has to keep this closing statement
  // true.
  report_ += "\n\n此报告不包含请求令牌、响应正文或节点连接凭据。";
}

// Rebuilds the address from scheme, host and port, which leaves out user info, path and query, and
// tells only whether a key is set. An exception while reading the configuration becomes a line of
// text.
std::string ServerListLoadException::configurationText() {
  try {
    const std::string base = AppConfig::apiBaseUrl();
    const QUrl url(QString::fromStdString(base), QUrl::TolerantMode);
    std::string address = "API 地址无效";
    if (url.isValid() && !url.host().isEmpty()) {
      std::string host = url.host().toStdString();
      // QUrl::host() gives an IPv6 address without brackets; "::1" becomes "[::1]" so that a port
      // can follow it.
      if (host.find(':') != std::string::npos) host = "[" + host + "]";
      address = url.scheme().toStdString() + "://" + host;
      // port() is -1 when the URL names none, so a default port is not shown.
      if (url.port() != -1) address += ":" + std::to_string(url.port());
    }
    const bool hasToken = !AppConfig::apiKey().empty();
    return "后台: " + address + "\nAPI 令牌: " + (hasToken ? "已配置（值不显示）" : "缺失");
  } catch (...) {
    return "配置: 无法读取应用环境配置";
  }
}

}  // namespace selvane::app
