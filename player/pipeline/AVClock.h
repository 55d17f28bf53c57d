// CAVClock: an audio or video clock of the pipeline player. Times are seconds of the wall
// clock (microseconds / 1,000,000). A clock reads as no time (NaN) while its serial is
// not the current serial of the queue it follows, i.e. after a flush until it is set
// again. Set by one thread (display thread: video, sound thread: audio) and read by the
// others: every member is guarded by `lock`.
#pragma once

#include <atomic>
#include <mutex>

namespace VXA {

class CAVClock {
 public:
  // queueSerial: the serial of the packet queue this clock follows (may be null: always
  // current).
  explicit CAVClock(const std::atomic<int>* queueSerial = nullptr);

  // Seconds of the wall clock now.
  static double Now();

  // The clock's time at wall time `now`, NaN when it has none.
  double Get(double now) const;
  void Set(double pts, int serial, double now);
  // Sets the clock to its own reading (a pause or resume starts from where it was).
  void Hold(double now);
  void SetPaused(bool paused, double now);
  void SetSpeed(double speed, double now);
  // No time until the next Set.
  void Reset(int serial);
  int Serial() const;

 private:
  double GetLocked(double now) const;
  void SetLocked(double pts, int serial, double now);

  mutable std::mutex lock;
  double pts;
  double ptsDrift;
  double lastUpdated;
  double speed = 1.0;
  int serial = -1;
  bool paused = false;
  const std::atomic<int>* queueSerial;
};

}  // namespace VXA
