/*
 * Computes the clock reading from the drift between stream time and wall time, with every public
 * call taking the one mutex and the Locked helpers doing the work inside it.
 */
#include "player/pipeline/AVClock.h"

#include <chrono>
#include <cmath>

namespace VXA {

CAVClock::CAVClock(const std::atomic<int>* queueSerial_) : queueSerial(queueSerial_) {
  pts = ptsDrift = lastUpdated = NAN;
}

double CAVClock::Now() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<double>(us) / 1000000.0;
}

double CAVClock::GetLocked(double now) const {
  if (queueSerial && queueSerial->load(std::memory_order_acquire) != serial) return NAN;
  if (paused) return pts;
  // E.g. Set(10, s, 100) stores drift -90; at now 102, speed 1 reads 12 and speed 0.5 reads 12 - 2
  // * 0.5 = 11. After Reset the NaN fields make every reading NaN.
  return ptsDrift + now - (now - lastUpdated) * (1.0 - speed);
}

double CAVClock::Get(double now) const {
  std::lock_guard<std::mutex> guard(lock);
  return GetLocked(now);
}

void CAVClock::SetLocked(double pts_, int serial_, double now) {
  pts = pts_;
  lastUpdated = now;
  ptsDrift = pts_ - now;
  serial = serial_;
}

void CAVClock::Set(double pts_, int serial_, double now) {
  std::lock_guard<std::mutex> guard(lock);
  SetLocked(pts_, serial_, now);
}

void CAVClock::Hold(double now) {
  std::lock_guard<std::mutex> guard(lock);
  // Hold, SetPaused and SetSpeed first re-anchor at the current reading, so a new pause state or
  // speed applies only from now on and the elapsed time keeps the old rate.
  SetLocked(GetLocked(now), serial, now);
}

void CAVClock::SetPaused(bool paused_, double now) {
  std::lock_guard<std::mutex> guard(lock);
  SetLocked(GetLocked(now), serial, now);
  paused = paused_;
}

void CAVClock::SetSpeed(double speed_, double now) {
  std::lock_guard<std::mutex> guard(lock);
  SetLocked(GetLocked(now), serial, now);
  speed = speed_;
}

void CAVClock::Reset(int serial_) {
  std::lock_guard<std::mutex> guard(lock);
  pts = ptsDrift = lastUpdated = NAN;
  serial = serial_;
}

int CAVClock::Serial() const {
  std::lock_guard<std::mutex> guard(lock);
  return serial;
}

}  // namespace VXA
