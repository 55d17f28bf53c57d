// CFeedPolicy: what a live view does with each frame it reads from its receiver's store,
// so that a wall the machine cannot decode whole gives up work before doing it, never
// after, and shares the shortage between its views.
//
// In order of what is given up first:
//  1. Pictures that nothing refers to (H.264 nal_ref_idc 0), as soon as the view is a
//     frame late, before it falls behind: a view that is on time decodes them, so that
//     the time the others leave goes to pictures.
//  2. The tail of a group of pictures, the frames up to the next key frame: a view still
//     falling behind without them stops decoding until its next key frame, when that is
//     near enough that the view's picture stands still for less than half a second. The
//     time of the next key frame is the last one's plus the stream's key frame interval,
//     learnt from the two key frames seen last. The views of an instance take turns
//     (CFeedArbiter): a quarter of them at most give up a tail at a time, so that the
//     wall never freezes together and the time they leave goes to the others.
//  3. A view so far behind that a newer key frame is already stored goes to it (a late
//     start, a stalled thread).
// A picture that would not be shown is never decoded, except as the reference of one
// that is: a tail ends the decoding at a frame boundary and the player puts out the
// pictures it held back for reordering at once (kDrain), instead of dropping them at the
// next key frame.
//
// Threads: a policy belongs to its view's thread; the arbiter is shared by the views of
// one client instance, lock-free, and calls nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace MX {

class CFeedArbiter {
 public:
  // A view that may give up tails joins for its life (the turns are a share of the views).
  void Join() { views_.fetch_add(1, std::memory_order_relaxed); }
  void Leave() { views_.fetch_sub(1, std::memory_order_relaxed); }
  // A turn to give up a tail; false while a quarter of the views (at least one) hold one.
  bool TryTakeTurn();
  void EndTurn() { turns_.fetch_sub(1, std::memory_order_relaxed); }
  int Turns() const { return turns_.load(std::memory_order_relaxed); }

 private:
  // Counts only, read and written whole: no order with other data is needed (relaxed).
  std::atomic<int> views_{0};
  std::atomic<int> turns_{0};
};

class CFeedPolicy {
 public:
  // What one frame is: the view's read of the store, and what the store knows beyond it.
  struct Frame {
    bool video = true;       // audio is always fed: it costs little and keeps sound whole
    bool key = false;        // media type 0
    bool disposable = false;  // no other picture refers to it
    bool afterLoss = false;  // frames right before it were overwritten unread
    bool newerKey = false;   // the store already holds a key frame after it
    uint32_t time = 0;       // its time stamp (ms), or when it was published without one
    uint32_t newest = 0;     // the same of the newest frame (or now, without time stamps)
    uint32_t lagMs = 0;      // how far behind live it is (CRTVPlay::LagMs)
  };
  enum Action {
    kFeed,     // decode it
    kSkip,     // pass over it
    kDrain,    // pass over it, and have the player put out the pictures it holds back
    kCatchUp,  // go to the newest key frame: the frames before it, this one included, are
               // passed over, and the player puts out its held pictures as for kDrain
  };

  // `arbiter` may be null: then a tail is never refused.
  explicit CFeedPolicy(std::shared_ptr<CFeedArbiter> arbiter = nullptr);
  ~CFeedPolicy();
  CFeedPolicy(const CFeedPolicy&) = delete;
  CFeedPolicy& operator=(const CFeedPolicy&) = delete;

  // The view's thread, for every frame read, in order.
  Action Next(const Frame& f);

  // Lag from which a view leaves out pictures that nothing refers to (ms: a frame at
  // 25 fps; a view that keeps up reads each frame within a few ms of its arrival).
  static constexpr uint32_t kDisposableLagMs = 40;
  // Lag from which a view gives up the tail of its group of pictures (ms): it fell behind
  // with the pictures nothing refers to left out.
  static constexpr uint32_t kTailLagMs = 160;
  // Longest wait for the next key frame a tail may bring (ms, from the newest frame):
  // under half a second of a still picture, with room for the key frame's decoding and,
  // in a stream with B-frames, the two frames after it that its picture waits for.
  static constexpr uint32_t kTailWaitMs = 280;
  // A view further behind than this (ms) goes to a newer key frame in the store.
  static constexpr uint32_t kCatchUpLagMs = 300;
  // Key frame intervals believed (ms): outside them the stream has no steady one.
  static constexpr uint32_t kMinKeyIntervalMs = 200;
  static constexpr uint32_t kMaxKeyIntervalMs = 10000;

 private:
  enum State { kDecoding, kTail, kWaitForKey };
  void EndTurn();

  const std::shared_ptr<CFeedArbiter> arbiter_;
  State state_ = kDecoding;
  bool turn_ = false;          // a turn of the arbiter is held
  bool keySeen_ = false;
  bool jumped_ = false;        // a catch-up since the last key frame read
  uint32_t lastKey_ = 0;       // time of the last key frame read
  uint32_t keyInterval_ = 0;   // learnt (ms); 0 before two key frames came
};

}  // namespace MX
