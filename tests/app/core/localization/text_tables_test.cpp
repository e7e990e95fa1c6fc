// The seven text tables as they ship: every translation complete and faithful to
// the English table's keys, order, placeholders and layout characters.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/core/localization/text_tables.h"

namespace selvane::app {
namespace {

// The region test reads its columns by position in this list, so a reordering or an added language
// means changing every row there too; each row needs as many texts as this list has codes.
const std::vector<std::string> kLanguageOrder = {"en", "zh", "es", "fr", "de", "pt", "it"};

// The throw names the code, so a missing or mistyped language ends the test with a readable
// message instead of a null dereference.
const TextTable& table(const std::string& code) {
  const TextTable* found = textTableFor(code);
  if (!found) throw std::runtime_error("no table " + code);
  return *found;
}

// The placeholders a caller may replace. "%s%" is "%s" followed by a literal
// percent sign and must stay together.
const std::regex kPlaceholder("%name%|%users%|%s%|%s|%n|%c|%l|%v");

// A multiset ignores order but keeps repeats: a translation may turn "%c countries · %n nodes"
// round and still match, while one that uses %n twice and drops %c does not.
std::multiset<std::string> placeholdersOf(const std::string& text) {
  std::multiset<std::string> found;
  // The pattern's alternatives are tried from left to right, so the longer forms must stand before
  // their prefixes. "%s% load" yields the single item "%s%"; with "%s" first it would yield "%s"
  // and leave a loose percent sign.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kPlaceholder); it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

// What is left over should hold no percent sign. A mistyped "%d" or "% s" is not matched, so its
// sign survives here and gives the mistake away.
std::string withoutPlaceholders(const std::string& text) { return std::regex_replace(text, kPlaceholder, ""); }

// Counts occurrences that do not overlap, stepping past each hit by the length of the part. The
// part must not be empty: a step of zero would find the same place forever. It is a string and not
// a char because a bullet or middle dot takes several bytes.
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(TextTablesTest, ShipsTheSevenLanguagesInOrderWithTheFullEnglishKeySet) {
  std::vector<std::string> codes;
  for (const TextTable& t : textTables()) codes.push_back(t.code());
  EXPECT_EQ(codes, kLanguageOrder);

  const auto& english = table("en").entries();
  // Fatal on purpose, because the fixed positions below, up to 436, are read without a bounds
  // check. Adding or removing a text means changing this count, and possibly those positions.
  ASSERT_EQ(english.size(), 613u);
  EXPECT_EQ(english.front().first, "app_name");
  EXPECT_EQ(english[1].first, "home");
  EXPECT_EQ(english[436].first, "language_name_zh");
  EXPECT_EQ(english.back().first, "sign_in_not_kept");

  // The whole key must match: "m_nodes_sub" passes, while "Home", "_home" and "a__b" fail.
  const std::regex keyShape("[a-z0-9]+(_[a-z0-9]+)*");
  for (const auto& [key, text] : english) EXPECT_TRUE(std::regex_match(key, keyShape)) << key;
}

TEST(TextTablesTest, EveryTableHasTheEnglishKeysInTheSameOrderAndNoEmptyText) {
  const auto& english = table("en").entries();
  for (const TextTable& t : textTables()) {
    // A table of another length ends the test here, before the loop could index past the end of a
    // shorter one.
    ASSERT_EQ(t.entries().size(), english.size()) << t.code();
    for (std::size_t i = 0; i < english.size(); ++i) {
      // One missing or swapped key shifts those after it, so the test stops at the first mismatch,
      // which is the useful one, rather than reporting all that follow.
      ASSERT_EQ(t.entries()[i].first, english[i].first) << t.code() << " at position " << i;
      EXPECT_FALSE(t.entries()[i].second.empty()) << t.code() << " " << english[i].first;
    }
  }
}

TEST(TextTablesTest, TranslationsKeepPlaceholdersLineBreaksBulletsAndMiddleDots) {
  const TextTable& english = table("en");
  for (const TextTable& t : textTables()) {
    for (const auto& [key, text] : t.entries()) {
      // The pointer is used without a null check, which holds only while each table has no key
      // that English lacks; the key-order test above covers that.
      const std::string& source = *english.find(key);
      EXPECT_EQ(placeholdersOf(text), placeholdersOf(source)) << t.code() << " " << key << ": " << text;
      // English passes through this loop as well. Its comparisons with itself are trivially equal,
      // but this check still finds a stray percent sign in the source text.
      EXPECT_EQ(withoutPlaceholders(text).find('%'), std::string::npos)
          << t.code() << " " << key << " has a stray placeholder: " << text;
      // Only the number of marks is compared, not their place. "Secure Your\nOnline Activity" has
      // one line break, so each translation needs exactly one, wherever its words allow it.
      for (const std::string mark : {"\n", "•", "·"}) {
        EXPECT_EQ(countOf(text, mark), countOf(source, mark)) << t.code() << " " << key << ": " << text;
      }
    }
  }
}

// Texts that may read the same as English. Everything else must be translated.
const std::map<std::string, std::set<std::string>> kSameAsEnglish = {
    // Product, protocol and data-source names.
    {"app_name", {"*"}},
    {"selvane_vpn", {"*"}},
    {"login_title", {"*"}},
    {"wireguard", {"*"}},
    {"anyconnect", {"*"}},
    {"openvpn_label", {"*"}},
    {"m_map_attribution", {"*"}},
    // Place names that these languages write as English does.
    {"m_city_seoul", {"de"}},
    {"m_city_taipei", {"fr", "it"}},
    {"m_city_hong_kong", {"es", "fr", "pt", "it"}},
    {"m_city_osaka", {"es", "fr", "de", "pt", "it"}},
    {"m_region_oc", {"pt", "it"}},
    {"m_region_eu", {"fr"}},
    // Unit and code-like words.
    {"ms", {"es", "fr", "de", "pt", "it"}},
    {"ok", {"fr", "de", "pt", "it"}},
    // Words these languages share with English.
    {"home", {"it"}},
    {"account", {"it"}},
    {"ms_group_account_overline", {"it"}},
    {"password", {"it"}},
    {"menu", {"fr", "pt", "it"}},
    {"no", {"es", "it"}},
    {"error", {"es"}},
    {"error_prefix", {"es"}},
    {"version", {"fr", "de"}},
    {"notifications", {"fr"}},
    {"ms_group_session_title", {"fr"}},
    {"ms_group_session_overline", {"fr"}},
    {"status", {"de"}},
    {"m_tag_status", {"de"}},
    {"name", {"de"}},
    {"details", {"de"}},
    {"m_details", {"de"}},
    {"m_tunnel", {"fr", "de", "it"}},
};

TEST(TextTablesTest, EveryTranslationDiffersFromEnglishOutsideTheAllowList) {
  const TextTable& english = table("en");
  for (const TextTable& t : textTables()) {
    if (t.code() == "en") continue;
    for (const auto& [key, text] : t.entries()) {
      // Only texts identical to English reach the list. An entry that is no longer needed
      // therefore causes no failure, and the list can be wider than the tables require.
      if (text != *english.find(key)) continue;
      auto allowed = kSameAsEnglish.find(key);
      // "*" admits every language, otherwise the table's own code must be listed. "m_city_taipei"
      // may read as English in French and Italian, but the same text in Spanish fails. No entry
      // lists "zh", so Chinese passes only through "*".
      bool ok = allowed != kSameAsEnglish.end() &&
                (allowed->second.contains("*") || allowed->second.contains(t.code()));
      EXPECT_TRUE(ok) << t.code() << " " << key << " is still English: " << text;
    }
  }
}

TEST(TextTablesTest, ChineseUsesFullWidthPunctuation) {
  // The full stop, slash and percent sign are left out of the set, so "..." and placeholders pass.
  // Searching byte by byte is sound in UTF-8, where an ASCII byte never occurs inside a longer
  // character.
  const std::regex halfWidth("[,!?;:()]");
  for (const auto& [key, text] : table("zh").entries()) {
    EXPECT_FALSE(std::regex_search(text, halfWidth)) << key << ": " << text;
  }
}

struct EnglishRow {
  const char* key;
  const char* text;
};

TEST(TextTablesTest, EnglishTellingRows) {
  // The other tests measure translations against English, so a wrong English text would pass them;
  // these rows pin the source itself. Together they use every form in kPlaceholder, for instance
  // "%s%" in "load_percent", "%l" in "m_node_semantics" and "%v" in "ms_row_value_semantics".
  const EnglishRow rows[] = {
      {"app_name", "SELVANE VPN"},
      {"selvane_vpn", "SELVANE VPN"},
      {"login_title", "SELVANE VPN"},
      {"home", "Home"},
      {"servers", "Nodes"},
      {"settings", "Settings"},
      {"select_server", "Select Node"},
      {"name", "Name"},
      {"error", "Error"},
      {"page_not_found", "Page not found"},
      {"active_protocol", "Active: %s"},
      {"error_prefix", "Error: %s"},
      {"load_percent", "%s% load"},
      {"connecting_to_server", "Connecting to %s..."},
      {"users_count", "%s users"},
      {"signed_in_as", "Signed in as %s"},
      {"m_best_ms", "best %s"},
      {"m_connected_ms", "Connected · %s"},
      {"m_nodes_sub_compact", "%c countries · %n nodes"},
      {"m_nodes_tally", "%c countries / regions · %n nodes"},
      {"m_region_tally", "%c countries · %n nodes"},
      {"m_fav_semantics", "Favorites only, %n nodes"},
      {"m_auto_semantics", "Smart pick, %s, currently recommends %n"},
      {"ms_favorites_value", "%n nodes"},
      {"ms_toast_variant", "Switched to %s"},
      {"ms_row_on_semantics", "%s, on"},
      {"ms_row_off_semantics", "%s, off"},
      {"ms_row_value_semantics", "%s, currently %v"},
      {"ms_option_current_semantics", "%s, in use"},
      {"ms_danger_semantics", "%s, dangerous action"},
      {"onboarding_title_1", "Secure Your\nOnline Activity"},
      {"server_full_capacity", "%name% is at full capacity (%users% users). Please select another node."},
      {"m_all_countries", "All %n countries"},
      {"m_nodes_sub", "%c countries / regions · %n exits"},
      {"m_node_semantics", "%s, %c, latency %l"},
      {"language_name_zh", "Chinese"},
      {"language_name_en", "English"},
      {"language_name_es", "Spanish"},
      {"language_name_fr", "French"},
      {"language_name_de", "German"},
      {"language_name_pt", "Portuguese"},
      {"language_name_it", "Italian"},
      {"month_jan", "Jan"},
      {"month_feb", "Feb"},
      {"month_mar", "Mar"},
      {"month_apr", "Apr"},
      {"month_may", "May"},
      {"month_jun", "Jun"},
      {"month_jul", "Jul"},
      {"month_aug", "Aug"},
      {"month_sep", "Sep"},
      {"month_oct", "Oct"},
      {"month_nov", "Nov"},
      {"month_dec", "Dec"},
  };
  const TextTable& english = table("en");
  for (const auto& row : rows) {
    const std::string* text = english.find(row.key);
    ASSERT_NE(text, nullptr) << row.key;
    EXPECT_EQ(*text, row.text) << row.key;
  }
}

TEST(TextTablesTest, RegionNamesInAllSevenLanguages) {
  // Columns follow kLanguageOrder.
  const std::map<std::string, std::vector<std::string>> regions = {
      {"m_region_apac",
       {"Asia Pacific", "亚太", "Asia-Pacífico", "Asie-Pacifique", "Asien-Pazifik", "Ásia-Pacífico", "Asia-Pacifico"}},
      {"m_region_mea",
       {"Middle East & Africa", "中东非", "Oriente Medio y África", "Moyen-Orient et Afrique", "Nahost und Afrika",
        "Oriente Médio e África", "Medio Oriente e Africa"}},
      {"m_region_na",
       {"North America", "北美", "Norteamérica", "Amérique du Nord", "Nordamerika", "América do Norte",
        "Nord America"}},
      {"m_region_oc", {"Oceania", "大洋洲", "Oceanía", "Océanie", "Ozeanien", "Oceania", "Oceania"}},
      {"m_region_eu", {"Europe", "欧洲", "Europa", "Europe", "Europa", "Europa", "Europa"}},
      {"m_region_sa",
       {"South America", "南美", "Sudamérica", "Amérique du Sud", "Südamerika", "América do Sul", "Sud America"}},
      {"m_region_other", {"Other", "其他", "Otros", "Autres", "Sonstige", "Outros", "Altri"}},
  };
  for (const auto& [key, texts] : regions) {
    // The index picks language and column together: for "m_region_eu", position 3 is French,
    // "Europe", and position 4 is German, "Europa".
    for (std::size_t i = 0; i < kLanguageOrder.size(); ++i) {
      const std::string* text = table(kLanguageOrder[i]).find(key);
      ASSERT_NE(text, nullptr) << kLanguageOrder[i] << " " << key;
      EXPECT_EQ(*text, texts[i]) << kLanguageOrder[i] << " " << key;
    }
  }
  // The one text the latency label shows in Chinese instead of "ms".
  EXPECT_EQ(*table("zh").find("ms"), "毫秒");
}

TEST(TextTablesTest, ParsingRejectsWhatATranslatorCouldGetWrong) {
  // Each input breaks one rule: a repeated key, a trailing comma, an array at the top, a number as
  // text, a nested object. The repeated key matters because many JSON readers would quietly keep
  // just one of the two values.
  EXPECT_THROW(parseTextTable("xx", R"({"a": "1", "b": "2", "a": "3"})"), std::runtime_error);
  EXPECT_THROW(parseTextTable("xx", R"({"a": "1",})"), std::runtime_error);
  EXPECT_THROW(parseTextTable("xx", R"(["a", "b"])"), std::runtime_error);
  EXPECT_THROW(parseTextTable("xx", R"({"a": 1})"), std::runtime_error);
  EXPECT_THROW(parseTextTable("xx", R"({"a": {"b": "nested"}})"), std::runtime_error);

  // In the raw literal the backslashes belong to the JSON, so it is the parser that must turn them
  // into real quotes and a real line break.
  TextTable parsed = parseTextTable("xx", R"({"zeta": "last", "alpha": "first", "nested_ok": "a \"quoted\"\nline"})");
  ASSERT_EQ(parsed.entries().size(), 3u);
  EXPECT_EQ(parsed.entries()[0].first, "zeta");  // file order, not sorted
  EXPECT_EQ(*parsed.find("alpha"), "first");
  EXPECT_EQ(*parsed.find("nested_ok"), "a \"quoted\"\nline");
  // An unknown key gives null and does not throw; the null checks in the tests above depend on
  // that.
  EXPECT_EQ(parsed.find("missing"), nullptr);
  EXPECT_EQ(parsed.find(""), nullptr);
}

}  // namespace
}  // namespace selvane::app
