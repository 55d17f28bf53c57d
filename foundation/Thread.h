// CThread: the base of every long-lived worker. One operating-system thread calls Run()
// over and over, with a pause of `interval` ms before each call, until a stop is
// requested. Threads are created suspended and started by Resume(); a thread may suspend
// itself from Run() until somebody resumes it.
//
// There is no forced termination. A thread that does not stop in time is given up whole:
// nobody runs its OnStop() beside it; the thread runs it itself once its pass returns.
// An object whose thread may still run must never be deleted; DeleteThread() leaks such
// an object with a log line instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace HBX2 {

class CThread {
 public:
  // Owners pass true and call Resume() once the subclass is constructed: no virtual
  // function runs before the first Resume(), whatever the argument.
  explicit CThread(bool createSuspended = true);
  // Requests a stop and lets a suspended thread leave its loop. Waits for the thread only
  // when it is about to exit; owners call Stop() first.
  virtual ~CThread();

  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  void Resume();
  // Called by the thread on itself from Run(): sleeps until Resume() or a stop request.
  // Called from another thread, the thread suspends before its next pass.
  void Suspend();
  bool IsSuspended();
  // Milliseconds since the thread was suspended; 0 while it is not.
  uint32_t SuspendedForMs();

  void RequestStop() { stopRequested_.store(true, std::memory_order_release); }
  bool IsStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  bool HasExited() const { return exited_.load(std::memory_order_acquire); }

  // Pause before each pass, ms; 0 or less: none.
  void SetInterval(int ms) { interval_.store(ms, std::memory_order_relaxed); }
  int GetInterval() const { return interval_.load(std::memory_order_relaxed); }
  void SetIndex(int index) { index_.store(index, std::memory_order_relaxed); }
  int GetIndex() const { return index_.load(std::memory_order_relaxed); }
  // Tick count (ms) taken just before the latest pass.
  uint32_t GetLastRun() const { return lastRun_.load(std::memory_order_relaxed); }
  // True when called on this object's own thread.
  bool IsCurrentThread() const;

  // Resumes a suspended thread, requests a stop and waits for the loop to end. After
  // about 5 s the thread is given up (Kill()) and the result is false. Called on the
  // thread itself it only requests the stop and answers false.
  bool Stop();
  // Requests a stop and gives the thread up: it is left alone to finish its pass and run
  // its own OnStop(). Never blocks. True when the thread had already ended.
  bool Kill();
  // Requests a stop without waiting (wakes a suspended or pausing thread).
  void RequestStopAndWake();
  // Ends the current (or next) pause before a pass at once: work is waiting. Any thread.
  void Nudge();
  // Stop() for many threads at once: every stop is requested first, then all are awaited
  // together for at most about 5 s; threads still running are given up. The calling
  // thread, when it is one of them, is never awaited. Callers hold no lock that the
  // threads may need.
  static void StopTogether(const std::vector<CThread*>& threads);
  // True while the thread runs a loop that was given up (tests, reports).
  bool IsGivenUp() const { return abandoned_.load(std::memory_order_acquire) && !HasExited(); }

  // Deletes `thread` when its thread has ended (or never started); otherwise leaks it
  // with a log line, since the running thread still uses the object. A thread that was
  // asked to stop gets a short grace (up to 200 ms) to leave its loop first.
  static void DeleteThread(CThread* thread);

 protected:
  virtual void OnStart() {}
  virtual void OnStop() {}
  virtual void Run() = 0;
  // Called by RequestStopAndWake (and so by Stop and StopTogether) on the caller's thread
  // after the stop was requested: a subclass whose Run() waits on a condition of its own
  // wakes it here.
  virtual void OnWakeForStop() {}

 private:
  void ThreadMain();
  void Loop();
  // Blocks while suspended_ is set and no stop is requested.
  void WaitWhileSuspended();
  // The pause before a pass, ms; ends early on a stop request or Nudge().
  void Pause(int ms);
  // Wakes a thread waiting in Suspend() or in its pause.
  void Wake();

  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> exited_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<int> interval_{10};
  std::atomic<int> index_{0};
  std::atomic<uint32_t> lastRun_{0};

  // -- protected by stateLock_
  std::mutex stateLock_;
  std::condition_variable gate_;
  bool suspended_;
  bool nudged_ = false;  // Nudge() came during or before the current pause
  uint32_t suspendTime_ = 0;
  uint32_t resumeTime_ = 0;
};

}  // namespace HBX2
