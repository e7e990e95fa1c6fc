/*
 * Runs two tables of inputs through the lookups that show place names in Chinese. Each row is one
 * test: the TEST_P body hands the row's fields to meridianNodeName or meridianCityName and
 * compares the result with the row's expected text. Rows that expect their input back mark where a
 * lookup must leave a name alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/shared/meridian/core/place_names.h"

namespace selvane::app::meridian {
namespace {

struct NodeNameCase {
  const char* server;
  const char* code;
  const char* language;
  const char* expected;
};

class MeridianNodeNameTest : public ::testing::TestWithParam<NodeNameCase> {};

TEST_P(MeridianNodeNameTest, ShowsTheChineseCountryNameForALeadingCodeOrEnglishName) {
  const NodeNameCase& c = GetParam();
  EXPECT_EQ(meridianNodeName(c.server, c.code, c.language), c.expected);
}

// Letter case of code and name does not matter, but the matched part must end at a blank or, for a
// code, at the end of the name. So "de" becomes 德国, while "USA 1" stays because an A follows US.
// The language must match exactly: "ZH" translates nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeridianNodeNameTest,
    ::testing::Values(
        NodeNameCase{"US 1", "us", "zh", "美国 1"},
        NodeNameCase{"Germany Frankfurt", "DE", "zh", "德国 Frankfurt"},
        NodeNameCase{"GERMANY  Frankfurt", "DE", "zh", "德国  Frankfurt"},  // the cut keeps every blank after it
        NodeNameCase{"de", "DE", "zh", "德国"},
        NodeNameCase{"Frankfurt", "DE", "zh", "Frankfurt"},
        NodeNameCase{"USA 1", "US", "zh", "USA 1"},
        NodeNameCase{"Germany", "DE", "zh", "Germany"},  // the English name needs a blank after it
        NodeNameCase{"United States of America East", "US", "zh", "美国 East"},
        NodeNameCase{"Hong Kong 2", "hk", "zh", "中国香港 2"},
        NodeNameCase{"São Paulo 1", "BR", "zh", "São Paulo 1"},
        NodeNameCase{"XX 1", "XX", "zh", "XX 1"},  // a code outside the table
        NodeNameCase{"DEU 1", "DEU", "zh", "DEU 1"},
        NodeNameCase{"IT 1", "\u0131t", "zh", "IT 1"},  // dotless i is no key for Italy
        NodeNameCase{"SS 1", "\u00df", "zh", "SS 1"},
        NodeNameCase{"", "DE", "zh", ""},
        NodeNameCase{"US 1", "US", "en", "US 1"},
        NodeNameCase{"US 1", "US", "ru", "US 1"},
        NodeNameCase{"US 1", "US", "ZH", "US 1"}));

struct CityCase {
  const char* city;
  const char* language;
  const char* expected;
};

class MeridianCityNameTest : public ::testing::TestWithParam<CityCase> {};

TEST_P(MeridianCityNameTest, TranslatesKnownCitiesForChineseOnly) {
  const CityCase& c = GetParam();
  EXPECT_EQ(meridianCityName(c.city, c.language), c.expected);
}

// Blanks around a city are ignored for the lookup, letter case is not: " Tokyo " gives 东京, "tokyo"
// comes back as it is. For "en" the blanks stay too.
INSTANTIATE_TEST_SUITE_P(Cases, MeridianCityNameTest,
                         ::testing::Values(CityCase{"Tokyo", "zh", "东京"}, CityCase{" Tokyo ", "zh", "东京"},
                                           CityCase{"tokyo", "zh", "tokyo"}, CityCase{"Tokyo", "en", "Tokyo"},
                                           CityCase{" Tokyo ", "en", " Tokyo "}, CityCase{"St. Louis", "zh", "圣路易斯"},
                                           CityCase{"Xi'an", "zh", "西安"}, CityCase{"Atlantis", "zh", "Atlantis"},
                                           CityCase{"", "zh", ""}));

}  // namespace
}  // namespace selvane::app::meridian
