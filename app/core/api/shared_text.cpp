#include "app/core/api/shared_text.h"

#include <mutex>
#include <unordered_map>

namespace selvane::app {
namespace {

// The texts held, by their characters. A block is in the pool exactly while
// some SharedText holds it.
struct Pool {
  std::mutex mutex;
  std::unordered_map<std::string_view, void*> blocks;  // the key views the block's own text
};

Pool& pool() {
  // Never destroyed: texts held by static records may go after it otherwise.
  static Pool* instance = new Pool;
  return *instance;
}

}  // namespace

const std::string& SharedText::none() {
  static const std::string kEmpty;
  return kEmpty;
}

SharedText::Block* SharedText::acquire(std::string_view text) {
  if (text.empty()) return nullptr;
  Pool& held = pool();
  std::lock_guard lock(held.mutex);
  if (const auto it = held.blocks.find(text); it != held.blocks.end()) {
    auto* block = static_cast<Block*>(it->second);
    block->refs.fetch_add(1, std::memory_order_relaxed);
    return block;
  }
  auto* block = new Block{{1}, std::string(text)};
  held.blocks.emplace(std::string_view(block->text), block);
  return block;
}

void SharedText::release(Block* block) {
  if (!block) return;
  // While others hold it, a holder lets go without the lock. The last one
  // takes the lock, so a lookup cannot hand the block out as it goes.
  std::uint32_t refs = block->refs.load(std::memory_order_relaxed);
  while (refs > 1) {
    if (block->refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) return;
  }
  Pool& held = pool();
  std::lock_guard lock(held.mutex);
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  held.blocks.erase(std::string_view(block->text));
  delete block;
}

SharedTextList SharedTextList::sharedFrom(List list, std::vector<SharedTextList>& recent, std::size_t keep) {
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    if (**it == list) return *it;
  }
  SharedTextList made(std::move(list));
  if (keep == 0) return made;
  if (recent.size() >= keep) recent.erase(recent.begin());
  recent.push_back(made);
  return made;
}

std::size_t SharedText::heldCount() {
  Pool& held = pool();
  std::lock_guard lock(held.mutex);
  return held.blocks.size();
}

}  // namespace selvane::app
