#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace selvane::app {

// A text that many records hold alike (a country, its code and flag, a
// protocol, a port, a provider), kept once for all of them: one pointer in
// the record, to a text held once in the process while any record holds it.
// A catalogue of thousands of nodes names a few dozen countries and a handful
// of protocols; a std::string in each record costs 32 bytes for every one.
//
// Reads as a const std::string (and a std::string_view); assigning a text
// looks it up among the texts held. The empty text holds nothing. Safe to
// make, copy and drop on any thread.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string_view text) : block_(acquire(text)) {}                // NOLINT: a text is a shared text
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string_view(text)) {}         // NOLINT
  SharedText(const SharedText& other) : block_(other.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedText& operator=(const SharedText& other) {
    if (block_ != other.block_) {
      SharedText copy(other);
      swap(copy);
    }
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    swap(other);
    return *this;
  }
  ~SharedText() { release(block_); }

  const std::string& str() const { return block_ ? block_->text : none(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as its text
  operator std::string_view() const { return str(); }    // NOLINT: reads as its text

  bool empty() const { return block_ == nullptr; }
  std::size_t size() const { return str().size(); }
  std::size_t length() const { return str().size(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  char operator[](std::size_t i) const { return str()[i]; }
  std::size_t find(std::string_view part, std::size_t from = 0) const { return str().find(part, from); }
  std::string substr(std::size_t from, std::size_t count = std::string::npos) const { return str().substr(from, count); }

  void swap(SharedText& other) noexcept {
    Block* mine = block_;
    block_ = other.block_;
    other.block_ = mine;
  }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.block_ == b.block_; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend auto operator<=>(const SharedText& a, const SharedText& b) { return a.str() <=> b.str(); }
  friend auto operator<=>(const SharedText& a, std::string_view b) { return std::string_view(a.str()) <=> b; }
  friend std::string operator+(const SharedText& a, std::string_view b) { return a.str() + std::string(b); }
  friend std::string operator+(std::string_view a, const SharedText& b) { return std::string(a) + b.str(); }
  friend std::string operator+(const SharedText& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const char* a, const SharedText& b) { return a + b.str(); }
  friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

  // How many distinct texts are held now (tests and measurements).
  static std::size_t heldCount();

 private:
  struct Block {
    std::atomic<std::uint32_t> refs{1};
    std::string text;
  };
  static const std::string& none();
  static Block* acquire(std::string_view text);
  static void release(Block* block);

  Block* block_ = nullptr;
};

// A list of texts that may be absent (a node's protocols), shared by the
// records that hold the same list: a copy is a pointer's. Reads like
// std::optional<std::vector<std::string>>; the list itself never changes,
// assigning one replaces it.
class SharedTextList {
 public:
  using List = std::vector<std::string>;

  SharedTextList() = default;
  SharedTextList(std::nullopt_t) {}  // NOLINT: as std::optional
  SharedTextList(List list) : list_(std::make_shared<const List>(std::move(list))) {}  // NOLINT: a list is a present list
  SharedTextList(const std::optional<List>& list)  // NOLINT: as above
      : list_(list ? std::make_shared<const List>(*list) : nullptr) {}
  // The same list as the last of `recent` that equals it, else a new one,
  // kept among `recent` (at most `keep` of them, the oldest dropped).
  static SharedTextList sharedFrom(List list, std::vector<SharedTextList>& recent, std::size_t keep);

  bool has_value() const { return list_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // The list; only when present.
  const List& operator*() const { return *list_; }
  const List* operator->() const { return list_.get(); }
  const List& value() const {
    if (!list_) throw std::bad_optional_access();
    return *list_;
  }
  void reset() { list_.reset(); }
  operator std::optional<List>() const {  // NOLINT: reads as the optional list it stands for
    return list_ ? std::optional<List>(*list_) : std::nullopt;
  }
  // Whether both hold the very same list.
  bool sharesWith(const SharedTextList& other) const { return list_ == other.list_; }

  friend bool operator==(const SharedTextList& a, const SharedTextList& b) {
    return a.has_value() == b.has_value() && (!a || a.list_ == b.list_ || *a == *b);
  }
  friend bool operator==(const SharedTextList& a, const List& b) { return a && *a == b; }
  friend bool operator==(const SharedTextList& a, const std::optional<List>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const SharedTextList& a, std::nullopt_t) { return !a; }
  friend std::ostream& operator<<(std::ostream& out, const SharedTextList& list) {
    if (!list) return out << "(none)";
    out << "{";
    for (std::size_t i = 0; i < list->size(); ++i) out << (i ? ", " : "") << '"' << (*list)[i] << '"';
    return out << "}";
  }

 private:
  std::shared_ptr<const List> list_;
};

}  // namespace selvane::app
