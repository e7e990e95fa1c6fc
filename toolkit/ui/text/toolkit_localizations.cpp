/*
 * Turns language tags into locales, chooses among supported ones and looks up the toolkit's own
 * texts. A lookup by context goes through localeOf, which takes the nearest LocaleScope or else
 * parses the platform media's tag; the language then picks a column and the ToolkitText value a
 * row of one constant table. The table is correct only while its rows follow the enum and its
 * columns follow kLanguages.
 */
#include "toolkit/ui/text/toolkit_localizations.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "toolkit/ui/core/element.h"
#include "toolkit/ui/core/media.h"
#include "toolkit/core/text.h"

namespace selvane::ui {

namespace {

// English has to stay first, because toolkitText starts at column 0 and remains there when no
// entry matches. Entries are lower case since they are compared with a lowered language.
constexpr std::array<std::string_view, 7> kLanguages = {"en", "zh", "es", "fr", "de", "pt", "it"};

// One row per text, one column per language in the order of kLanguages.
const std::array<std::array<std::string, 7>, 14>& table() {
  // Rows are indexed by the enum's numeric value, so a new text goes at the same position in both.
  // The static storage lets toolkitText return references that outlive the call.
  static const std::array<std::array<std::string, 7>, 14> rows = {{
      {"OK", "确定", "Aceptar", "OK", "OK", "OK", "OK"},
      {"Cancel", "取消", "Cancelar", "Annuler", "Abbrechen", "Cancelar", "Annulla"},
      {"Close", "关闭", "Cerrar", "Fermer", "Schließen", "Fechar", "Chiudi"},
      {"Back", "返回", "Atrás", "Retour", "Zurück", "Voltar", "Indietro"},
      {"Copy", "复制", "Copiar", "Copier", "Kopieren", "Copiar", "Copia"},
      {"Cut", "剪切", "Cortar", "Couper", "Ausschneiden", "Cortar", "Taglia"},
      {"Paste", "粘贴", "Pegar", "Coller", "Einsetzen", "Colar", "Incolla"},
      {"Select all", "全选", "Seleccionar todo", "Tout sélectionner", "Alle auswählen", "Selecionar tudo",
       "Seleziona tutto"},
      {"Show password", "显示密码", "Mostrar contraseña", "Afficher le mot de passe", "Passwort anzeigen",
       "Mostrar senha", "Mostra password"},
      {"Hide password", "隐藏密码", "Ocultar contraseña", "Masquer le mot de passe", "Passwort verbergen",
       "Ocultar senha", "Nascondi password"},
      {"Open navigation menu", "打开导航菜单", "Abrir el menú de navegación", "Ouvrir le menu de navigation",
       "Navigationsmenü öffnen", "Abrir menu de navegação", "Apri il menu di navigazione"},
      {"Dismiss", "关闭", "Cerrar", "Ignorer", "Schließen", "Dispensar", "Ignora"},
      {"Refresh", "刷新", "Actualizar", "Actualiser", "Aktualisieren", "Atualizar", "Aggiorna"},
      {"Drag handle", "拖动手柄", "Controlador de arrastre", "Poignée de déplacement", "Ziehpunkt",
       "Alça de arrastar", "Maniglia di trascinamento"},
  }};
  return rows;
}

}  // namespace

// "PT_br" becomes language "pt" and country "BR"; "zh-Hans" keeps an empty country because "Hans"
// has neither accepted length.
Locale Locale::parse(std::string_view tag) {
  Locale l;
  const auto sep = tag.find_first_of("-_");
  l.language = ascii::toLower(tag.substr(0, sep));
  if (sep != std::string_view::npos) {
    std::string rest(tag.substr(sep + 1));
    // "zh-Hans-CN": the region is the two-letter (or three-digit) part.
    std::string region;
    std::size_t start = 0;
    // The equality admits a last empty part after a trailing separator, as in "en-US-"; it matches
    // no region test, and the loop ends.
    while (start <= rest.size()) {
      const auto end = rest.find_first_of("-_", start);
      const std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // A later match replaces an earlier one. With three characters only a leading digit counts,
      // so "419" in "es-419" is accepted and a three-letter part is not.
      if (part.size() == 2 || (part.size() == 3 && std::isdigit(static_cast<unsigned char>(part[0])))) region = part;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    std::transform(region.begin(), region.end(), region.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    l.country = region;
  }
  return l;
}

std::string Locale::tag() const { return country.empty() ? language : language + "_" + country; }

Locale resolveLocale(const std::optional<Locale>& desired, const std::vector<Locale>& supported) {
  if (supported.empty()) return desired.value_or(Locale{"en", "US"});
  if (!desired) return supported.front();
  for (const Locale& s : supported) {
    if (s == *desired) return s;
  }
  // A separate pass lets an exact match late in the list beat an earlier one in the same language:
  // pt_BR against {pt_PT, pt_BR} gives pt_BR, while pt_AO gives pt_PT.
  for (const Locale& s : supported) {
    if (s.language == desired->language) return s;
  }
  return supported.front();
}

const std::string& toolkitText(ToolkitText key, std::string_view language) {
  // Cutting at the separator lets callers pass a whole tag: "de-AT" is looked up as "de".
  const std::string lang = ascii::toLower(language.substr(0, language.find_first_of("-_")));
  std::size_t column = 0;
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    if (kLanguages[i] == lang) column = i;
  }
  return table()[std::size_t(key)][column];
}

ViewPtr localeScope(Locale locale, ViewPtr child) { return make<LocaleScope>(std::move(locale), std::move(child)); }

Locale localeOf(BuildContext& context) {
  if (const LocaleScope* s = LocaleScope::maybeOf(context)) return s->locale;
  return Locale::parse(context.media().locale);
}

const std::string& toolkitText(BuildContext& context, ToolkitText key) {
  return toolkitText(key, localeOf(context).language);
}

}  // namespace selvane::ui
