/*
 * Checks the static tables that give places their names and regions: the country rows, the Chinese
 * city names and the region list. The country rows are first tested as a whole for size, order and
 * ranges, and then through findCountryPoint, which leads from a code to a point whose name() picks
 * the text for a language. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/shared/meridian/core/country_point.h"
#include "app/shared/meridian/core/meridian_region.h"
#include "app/shared/meridian/core/place_names.h"

namespace selvane::app::meridian {
namespace {

TEST(CountryTable, HoldsEveryRowSortedWithSevenNamesAndAKnownRegion) {
  ASSERT_EQ(kCountryPoints.size(), 237u);
  std::map<std::string_view, int> perRegion;
  for (std::size_t i = 0; i < kCountryPoints.size(); ++i) {
    const CountryRow& row = kCountryPoints[i];
    SCOPED_TRACE(std::string(row.code));
    if (i > 0) {
      // Strictly less, so this proves the order and also rules out a code that occurs twice.
      EXPECT_LT(kCountryPoints[i - 1].code, row.code);
    }
    for (std::string_view name : row.point.names) EXPECT_FALSE(name.empty());
    EXPECT_GE(row.point.lat, -90);
    EXPECT_LE(row.point.lat, 90);
    EXPECT_GE(row.point.lon, -180);
    EXPECT_LE(row.point.lon, 180);
    ++perRegion[row.point.region];
  }
  // The seven counts add up to the 237 rows above (32 + 71 + 38 + 24 + 50 + 13 + 9). A row with a
  // misspelt region would add a key of its own to perRegion and fail the comparison, so adding or
  // moving a country means changing this map too.
  const std::map<std::string_view, int> expected{{"apac", 32}, {"mea", 71}, {"na", 38}, {"oc", 24},
                                                 {"eu", 50},   {"sa", 13},  {"other", 9}};
  EXPECT_EQ(perRegion, expected);
}

TEST(CountryTable, RowsGivenInFullKeepTheirOwnNames) {
  struct Row {
    std::string_view code;
    double lat, lon;
    std::string_view region;
    // In the order of kCountryNameLanguages, since the loop below pairs the two by index.
    std::array<std::string_view, 7> names;
  };
  const Row rows[] = {
      {"AG", 17.352, -61.791, "na",
       {"Antigua and Barb.", "安提瓜和巴布达", "Antigua y Barbuda", "Antigua-et-Barbuda", "Antigua und Barbuda",
        "Antígua e Barbuda", "Antigua e Barbuda"}},
      {"CN", 32.498, 106.337, "apac",
       {"China", "中华人民共和国", "China", "République populaire de Chine", "Volksrepublik China", "China", "Cina"}},
      {"HK", 22.449, 114.098, "apac",
       {"Hong Kong", "中国香港", "Hong Kong", "Hong Kong", "Hongkong", "Hong Kong", "Hong Kong"}},
      {"TW", 23.652, 120.868, "apac",
       {"Taiwan, China", "中国台湾", "Taiwán, China", "Taïwan, Chine", "Taiwan, China", "Taiwan, China",
        "Taiwan, Cina"}},
      {"US", 39.538, -97.483, "na",
       {"United States of America", "美国", "Estados Unidos", "États-Unis", "Vereinigte Staaten", "Estados Unidos",
        "Stati Uniti d'America"}},
      {"XK", 42.594, 20.861, "eu", {"Kosovo", "科索沃", "Kosovo", "Kosovo", "Kosovo", "Kosovo", "Kosovo"}},
      {"AQ", -79.843, 35.885, "other",
       {"Antarctica", "南极洲", "Antártida", "Antarctique", "Antarktika", "Antártida", "Antartide"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.code));
    const CountryPoint* point = findCountryPoint(row.code);
    // ASSERT rather than EXPECT, because the next lines read through the pointer.
    ASSERT_NE(point, nullptr);
    EXPECT_DOUBLE_EQ(point->lat, row.lat);
    EXPECT_DOUBLE_EQ(point->lon, row.lon);
    EXPECT_EQ(point->region, row.region);
    for (std::size_t i = 0; i < kCountryNameLanguages.size(); ++i) {
      EXPECT_EQ(point->name(kCountryNameLanguages[i]), row.names[i]) << kCountryNameLanguages[i];
    }
  }
  // The other rows take the five European languages from CLDR.
  EXPECT_EQ(findCountryPoint("DE")->name("fr"), "Allemagne");
  EXPECT_EQ(findCountryPoint("JP")->name("es"), "Japón");
}

TEST(CountryTable, AnUnknownLanguageFallsBackToEnglish) {
  const CountryPoint* japan = findCountryPoint("JP");
  ASSERT_NE(japan, nullptr);
  // There is no Japanese column, so even "ja" gives the English name of Japan.
  EXPECT_EQ(japan->name("ja"), "Japan");
  EXPECT_EQ(japan->name("ru"), "Japan");
  EXPECT_EQ(japan->name(""), "Japan");
  EXPECT_EQ(japan->name("zh"), "日本");
}

TEST(CountryTable, OnlyAnUpperCaseTwoLetterCodeFindsARow) {
  EXPECT_NE(findCountryPoint("AD"), nullptr);
  EXPECT_NE(findCountryPoint("ZW"), nullptr);
  // Covers wrong case, wrong length, well-formed codes without a row, and two-character codes that
  // are not two letters. The code with a NUL needs its explicit length, as a plain literal would
  // end after the "D".
  const std::string_view codes[] = {"de", "De", "D",    "DEU", "",   "ZZ", "AA", "../DE", "D\xC3\x89",
                                    std::string_view("D\0", 2), "1A", " DE"};
  for (std::string_view code : codes) {
    EXPECT_EQ(findCountryPoint(code), nullptr) << code;
  }
}

TEST(ZhCityNames, HoldTheTableWithItsDoubleKeys) {
  ASSERT_EQ(kZhCityNames.size(), 239u);
  std::set<std::string_view> keys;
  for (const ZhCityName& city : kZhCityNames) {
    // insert() reports false for a key that is already there, so a repeated English name fails
    // here by name.
    EXPECT_TRUE(keys.insert(city.en).second) << city.en;
    EXPECT_FALSE(city.zh.empty());
  }
  EXPECT_EQ(kZhCityNames.front().en, "Chongqing");
  EXPECT_EQ(kZhCityNames.back().en, "Yerevan");
  // Keys are unique, so a city with two spellings needs one entry for each, and both must hold the
  // same Chinese name.
  EXPECT_EQ(meridianCityName("Xi'an", "zh"), meridianCityName("Xian", "zh"));
  EXPECT_EQ(meridianCityName("Macau", "zh"), "澳门");
  EXPECT_EQ(meridianCityName("Macao", "zh"), "澳门");
  EXPECT_EQ(meridianCityName("Bengaluru", "zh"), meridianCityName("Bangalore", "zh"));
}

TEST(MeridianRegions, ListTheSevenRegionsInOrderWithUpperCaseCodes) {
  // The order is part of the contract here: keys and codes are compared by index.
  const char* keys[] = {"apac", "mea", "na", "oc", "eu", "sa", "other"};
  const char* codes[] = {"APAC", "MEA", "NA", "OC", "EU", "SA", "OTHER"};
  ASSERT_EQ(kMeridianRegions.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(kMeridianRegions[i].key, keys[i]);
    EXPECT_EQ(kMeridianRegions[i].code, codes[i]);
  }
}

}  // namespace
}  // namespace selvane::app::meridian
