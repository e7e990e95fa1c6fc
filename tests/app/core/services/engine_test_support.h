#pragma once

// Shared by the engine tests: a virtual loop, a private messenger pair with a
// scripted native peer, and a way to read a failed future's exception.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "tests/app/core/services/scripted_engine_peer.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/channels/binary_messenger.h"

namespace selvane::testing {

// What a completed future failed with: the exception's type and text form.
struct Failure {
  std::string type;
  std::string text;
};

template <class T>
Failure failureOf(const async::Future<T>& future) {
  if (!future.isCompleted()) return {"<pending>", ""};
  if (!future.hasError()) return {"<success>", ""};
  try {
    std::rethrow_exception(future.error());
  } catch (const std::exception& e) {
    return {typeid(e).name(), e.what()};
  }
  return {"<unknown>", ""};
}

template <class E, class T>
bool failedWith(const async::Future<T>& future) {
  if (!future.hasError()) return false;
  try {
    std::rethrow_exception(future.error());
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

class EnginePeerTest : public ::testing::Test {
 protected:
  EnginePeerTest(const char* control, const char* stage) : peer(pair.platform(), control, stage) {}

  // Lets everything pending run, without firing timers that are not yet due.
  void settle() { loop.advance(async::Duration(0)); }

  // The engine under test must be gone (its timers with it) before this runs.
  void drain() {
    peer.releaseHeld();
    loop.runUntilIdle();
  }

  async::VirtualScheduler loop;
  channels::MessengerPair pair;
  ScriptedEnginePeer peer;
};

}  // namespace selvane::testing
