// The shared latency table: copies share one set of entries, and a change
// through one copy never shows through another.
#include "app/core/api/latency_table.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace selvane::app {
namespace {

TEST(LatencyTable, CopiesShareTheirEntriesUntilOneOfThemChanges) {
  const LatencyTable original{{"a", 12}, {"b", std::nullopt}, {"a", 99}};  // the first "a" stands
  EXPECT_EQ(original.size(), 2u);
  EXPECT_EQ(original.at("a"), 12);
  EXPECT_EQ(original.at("b"), std::nullopt);
  EXPECT_THROW(original.at("c"), std::out_of_range);

  // Every way of changing a copy leaves the original as it was.
  struct Case {
    const char* what;
    void (*change)(LatencyTable&);
    LatencyTable expected;
  };
  const Case cases[] = {
      {"operator[]", [](LatencyTable& t) { t["a"] = 40; }, {{"a", 40}, {"b", std::nullopt}}},
      {"insert_or_assign", [](LatencyTable& t) { t.insert_or_assign("c", 7); },
       {{"a", 12}, {"b", std::nullopt}, {"c", 7}}},
      {"try_emplace of a new id", [](LatencyTable& t) { t.try_emplace("c", 8); },
       {{"a", 12}, {"b", std::nullopt}, {"c", 8}}},
      {"erase", [](LatencyTable& t) { EXPECT_EQ(t.erase("b"), 1u); }, {{"a", 12}}},
      {"clear", [](LatencyTable& t) { t.clear(); }, {}},
  };
  for (const Case& c : cases) {
    LatencyTable copy = original;
    EXPECT_TRUE(copy.sharesWith(original)) << c.what;
    c.change(copy);
    EXPECT_EQ(copy, c.expected) << c.what;
    EXPECT_FALSE(copy.sharesWith(original)) << c.what;
    EXPECT_EQ(original, (LatencyTable{{"a", 12}, {"b", std::nullopt}})) << c.what;
  }

  // Equal entries compare equal whether shared or not; an empty table is
  // equal to a cleared one.
  LatencyTable same{{"b", std::nullopt}, {"a", 12}};
  EXPECT_EQ(same, original);
  EXPECT_FALSE(same.sharesWith(original));
  same.clear();
  EXPECT_EQ(same, LatencyTable());
  EXPECT_TRUE(same.empty());
  EXPECT_EQ(same.erase("a"), 0u);

  // A copy alone changes where it lies: entries seen before stay in place.
  LatencyTable alone{{"a", 1}};
  const std::optional<int>* entry = &alone.at("a");
  alone["b"] = 2;
  EXPECT_EQ(entry, &alone.at("a"));
}

}  // namespace
}  // namespace selvane::app
