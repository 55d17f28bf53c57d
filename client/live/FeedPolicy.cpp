#include "client/live/FeedPolicy.h"

#include <algorithm>
#include <utility>

namespace MX {

namespace {
// Modular difference of two ms times that may wrap: a - b.
int32_t Since(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
}  // namespace

bool CFeedArbiter::TryTakeTurn() {
  const int limit = std::max(1, views_.load(std::memory_order_relaxed) / 4);
  int turns = turns_.load(std::memory_order_relaxed);
  while (turns < limit) {
    if (turns_.compare_exchange_weak(turns, turns + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

CFeedPolicy::CFeedPolicy(std::shared_ptr<CFeedArbiter> arbiter) : arbiter_(std::move(arbiter)) {
  if (arbiter_) arbiter_->Join();
}

CFeedPolicy::~CFeedPolicy() {
  EndTurn();
  if (arbiter_) arbiter_->Leave();
}

void CFeedPolicy::EndTurn() {
  if (turn_) arbiter_->EndTurn();
  turn_ = false;
}

CFeedPolicy::Action CFeedPolicy::Next(const Frame& f) {
  if (!f.video) return kFeed;
  if (f.lagMs > kCatchUpLagMs && f.newerKey) {
    EndTurn();
    state_ = kDecoding;
    jumped_ = true;
    return kCatchUp;
  }
  if (f.key) {
    const int32_t interval = Since(f.time, lastKey_);
    // Across a jump the interval may be a multiple: it only ever shortens the one known.
    if (keySeen_ && interval >= static_cast<int32_t>(kMinKeyIntervalMs) &&
        interval <= static_cast<int32_t>(kMaxKeyIntervalMs) &&
        (!jumped_ || keyInterval_ == 0 || static_cast<uint32_t>(interval) < keyInterval_))
      keyInterval_ = static_cast<uint32_t>(interval);
    lastKey_ = f.time;
    keySeen_ = true;
    jumped_ = false;
    EndTurn();
    state_ = kDecoding;
    return kFeed;
  }
  // Frames lost before this one: the pictures that refer to them would come out smeared.
  if (f.afterLoss && state_ == kDecoding) state_ = kWaitForKey;
  if (state_ != kDecoding) {
    // A key frame later than foreseen gives the turn back; the view still waits for it,
    // since the references it passed over are gone.
    if (turn_ && (keyInterval_ == 0 || Since(f.time, lastKey_ + keyInterval_) > 0)) EndTurn();
    return kSkip;
  }
  if (f.lagMs > kTailLagMs && keySeen_) {
    bool nearKey = f.newerKey;
    if (!nearKey && keyInterval_ != 0) {
      const int32_t intoGroup = Since(f.time, lastKey_);
      const int32_t wait = Since(lastKey_ + keyInterval_, f.newest);
      nearKey = intoGroup > 0 && intoGroup < static_cast<int32_t>(keyInterval_) && wait >= 0 &&
                wait <= static_cast<int32_t>(kTailWaitMs);
    }
    if (nearKey && (!arbiter_ || arbiter_->TryTakeTurn())) {
      turn_ = arbiter_ != nullptr;
      state_ = kTail;
      return kDrain;
    }
  }
  if (f.disposable && f.lagMs > kDisposableLagMs) return kSkip;
  return kFeed;
}

}  // namespace MX
