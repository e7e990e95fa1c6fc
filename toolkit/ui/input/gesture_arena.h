#pragma once

#include <map>
#include <vector>

namespace selvane::ui {

class GestureArenaMember {
 public:
  virtual ~GestureArenaMember() = default;
  virtual void acceptGesture(int pointer) = 0;
  virtual void rejectGesture(int pointer) = 0;
};

// Recognisers that saw the same pointer go down compete here; one wins, the
// others are told they lost. An arena still open at pointer up goes to its
// first member (the innermost recogniser) unless one holds it.
class GestureArena {
 public:
  void add(int pointer, GestureArenaMember* member);
  void close(int pointer);
  void sweep(int pointer);
  void cancel(int pointer);
  void resolve(int pointer, GestureArenaMember* member, bool accepted);
  void hold(int pointer);
  void release(int pointer);
  void removeMember(GestureArenaMember* member);

 private:
  struct Entry {
    std::vector<GestureArenaMember*> members;
    bool open = true;
    bool held = false;
    bool sweepPending = false;
    GestureArenaMember* eager = nullptr;
  };
  void resolveInFavourOf(int pointer, GestureArenaMember* winner);
  void tryToResolve(int pointer);
  std::map<int, Entry> arenas_;
};

}  // namespace selvane::ui
