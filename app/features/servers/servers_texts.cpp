/*
 * Turns the values and errors of the servers page into finished strings, keeping no state between
 * calls. The capacity and connect-failure texts fetch a translated template and pass it through
 * the one placeholder filler. The load report learns an error's type by throwing it again, and
 * carries its own wording instead of a translation. The user's place and the avatar letter try
 * their sources in order and end in a fallback.
 */
#include "app/features/servers/servers_texts.h"

#include <cxxabi.h>

#include <QString>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "app/core/api/server_load_diagnostic.h"
#include "app/core/localization/app_localizations.h"
#include "app/shared/meridian/core/country_point.h"
#include "app/shared/meridian/core/text_case.h"

namespace selvane::app::servers {

std::string fill(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t at = 0;
  while (at < text.size()) {
    bool replaced = false;
    for (const auto& [token, value] : values) {
      // An empty token is skipped: it would match everywhere without moving `at`, and the loop
      // would never end. Where two tokens fit at the same spot, the one listed first wins.
      if (!token.empty() && text.substr(at, token.size()) == token) {
        out += value;
        at += token.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

std::string nameOrCountry(const VpnServer& server) {
  return server.name.empty() ? server.country.str() : server.name;
}

std::string fullCapacityText(const AppLocalizations& l10n, const VpnServer& server) {
  return fill(l10n.translate("server_full_capacity"),
              {{"%name%", server.name},
               {"%users%", std::to_string(server.connectedDevices) + "/" + std::to_string(server.capacity)}});
}

std::string connectErrorText(const AppLocalizations& l10n, std::string_view errorText) {
  if (errorText.find("OpenVPN need to be initialized") != std::string_view::npos) {
    return l10n.translate("vpn_engine_init_failed");
  }
  if (errorText.find("permission denied") != std::string_view::npos) return l10n.translate("vpn_permission_required");
  if (errorText.find("timeout") != std::string_view::npos) return l10n.translate("connection_timeout_message");
  std::string detail(errorText);
  static constexpr std::string_view kPrefix = "Exception: ";
  // The search resumes where the last prefix was erased, so repeated ones all go: "Exception:
  // Exception: refused" becomes "refused".
  for (std::size_t at = detail.find(kPrefix); at != std::string::npos; at = detail.find(kPrefix, at)) {
    detail.erase(at, kPrefix.size());
  }
  return fill(l10n.translate("failed_to_connect_detail"), {{"%s", detail}});
}

namespace {

// Expects a non-null `error`, since rethrowing a null pointer is undefined. Because the exception
// is caught by reference, typeid gives its real type, such as std::runtime_error; the type_info
// outlives the handler. Anything not derived from std::exception is "unknown".
std::string typeNameOf(std::exception_ptr error) {
  const std::type_info* type = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    type = &typeid(e);
  } catch (...) {
    return "unknown";
  }
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the owner must release it with std::free,
  // not delete.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

}  // namespace

std::string serverLoadReport(std::exception_ptr error) {
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const ServerListLoadException& failure) {
      return failure.report();
    } catch (...) {
      // Any other kind gets the general report below.
    }
  }
  return "节点加载诊断 / Node loading diagnostics\n"
         "诊断码: UNCLASSIFIED\n"
         "异常类型: " +
         (error ? typeNameOf(error) : std::string("unknown")) +
         "\n"
         "现有信息不足以确定原因，请复制此报告并联系管理员。";
}

std::string selfNameOf(const std::optional<IpAddressInfo>& location, const AppLocalizations& l10n,
                       std::string_view languageCode) {
  // A city that is present but empty counts as missing, so the country is tried next.
  if (location && location->city && !location->city->empty()) return *location->city;
  if (location && location->countryCode) {
    if (const meridian::CountryPoint* point =
            meridian::findCountryPoint(meridian::countryKey(*location->countryCode))) {
      return std::string(point->name(languageCode));
    }
  }
  return l10n.translate("m_unknown_location");
}

std::string avatarLetterOf(const AppLocalizations& l10n) {
  const QString name = QString::fromStdString(l10n.translate("drawer_user_name"));
  if (name.isEmpty()) return "S";
  // The first character, whole: a letter beyond U+FFFF is two code units.
  const int length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return name.left(length).toUpper().toStdString();
}

}  // namespace selvane::app::servers
