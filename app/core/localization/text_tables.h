#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selvane::app {

// One language's table of texts, keyed by text key, in the order the table file
// lists them. All tables hold the same keys in the same order; the tests hold
// them to that.
class TextTable {
 public:
  using Entry = std::pair<std::string, std::string>;

  TextTable(std::string code, std::vector<Entry> entries);

  const std::string& code() const { return code_; }
  const std::vector<Entry>& entries() const { return entries_; }

  // The text of a key, or nullptr when the table lacks it.
  const std::string* find(std::string_view key) const;

 private:
  std::string code_;
  std::vector<Entry> entries_;
  std::vector<std::size_t> byKey_;  // indexes into entries_, sorted by key
};

// The seven tables, in the order "en", "zh", "es", "fr", "de", "pt", "it".
// Built once, on first use, from the tables embedded at build time.
std::span<const TextTable> textTables();

// The table of a language code, or nullptr when there is none.
const TextTable* textTableFor(std::string_view languageCode);

// The text of a key for a language code: from that language's table when it
// holds the key, else from the English table, else the key itself.
std::string lookupText(std::span<const TextTable> tables, std::string_view languageCode, std::string_view key);

// Parses one table file's text. Throws std::runtime_error with the language
// code when the text is not a JSON object of texts or names a key twice.
TextTable parseTextTable(std::string code, std::string_view json);

namespace detail {

struct EmbeddedTable {
  const char* code;
  const char* json;
};

// Written by the build from assets/translations (embedded_translations.cpp).
extern const EmbeddedTable kEmbeddedTables[];
extern const std::size_t kEmbeddedTableCount;

}  // namespace detail

}  // namespace selvane::app
