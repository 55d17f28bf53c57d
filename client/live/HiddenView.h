// CHiddenView: what a live view does while its window is not viewable (unmapped, or an
// ancestor unmapped, as a hidden tab's widgets are; foundation/platform/WindowWatcher.h).
// Nobody sees its pictures, so it stops reading its receiver's store: no frame reaches the
// player, which neither decodes nor draws nor calls the host's picture callback. The
// receiver keeps receiving, and its store keeps the current group of pictures.
//
// Seen again, the view starts at the store's last key frame, as a new view of a running
// channel does, and its catch-up (CRTVPlay::CatchUp and the disposable pictures it leaves
// out while behind) brings it to live.
//
// Threads: Hidden on the view's thread only; Wake from any thread (a stop).
#pragma once

#include <memory>
#include <utility>

#include "client/live/FrameStore.h"
#include "foundation/platform/WindowWatcher.h"

namespace MX {

class CHiddenView {
 public:
  // `state` null (window 0, tests without an instance): never hidden.
  explicit CHiddenView(std::shared_ptr<HBX2::CWindowState> state) : state_(std::move(state)) {}

  // A hidden view's longest sleep (ms): how late it sees what nobody wakes it for (its
  // receiver ending). One wake-up a second; a map or a stop wakes it at once.
  static constexpr int kHiddenCheckMs = 1000;

  // Before each read of the store. False while the window is viewable: the view reads on.
  // Hidden: the first pass calls `clear()` (the player lets go of the pictures it holds
  // back), each pass sleeps until the window is viewable, `done()` holds or kHiddenCheckMs
  // passed, and the answer is true. The first pass viewable again moves `cursor` to the
  // last key frame of `store`.
  template <class Done, class Clear>
  bool Hidden(const CFrameStore& store, CFrameStore::Cursor& cursor, Done done, Clear clear) {
    if (state_ == nullptr) return false;
    if (state_->Viewable()) {
      if (hidden_) {
        hidden_ = false;
        CFrameStore::Cursor key = store.LastKey();
        cursor = key.seq != 0 ? key : store.Start();
      }
      return false;
    }
    if (!hidden_) {
      hidden_ = true;
      ++hides_;
      clear();
    }
    state_->WaitViewable(done, kHiddenCheckMs);
    return true;
  }

  // Any thread, after changing what `done` reads: ends the sleep.
  void Wake() const {
    if (state_ != nullptr) state_->Wake();
  }

  // View thread: how often the view was hidden (its log line at the stop).
  int Hides() const { return hides_; }

 private:
  const std::shared_ptr<HBX2::CWindowState> state_;
  // -- view thread only
  bool hidden_ = false;
  int hides_ = 0;
};

}  // namespace MX
