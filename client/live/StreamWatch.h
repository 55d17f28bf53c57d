// CStreamWatch: what a view tells its host about the flow of its stream: "stalled" after
// kStallMs without a frame (once per silence), "reconnecting" when its receiver begins a
// reconnection (once per episode), "ended" when no frame will come any more (playback),
// and "resumed" when frames flow again after any of these. The receiver keeps the facts
// (when the newest frame came, its reconnection word); every view of it keeps a watch of
// its own and sends the changes to its own host on its own thread.
//
// View thread only: no lock, no clock of its own (the caller passes the tick count, ms),
// so that the state changes can be driven with made-up times.
#pragma once

#include <cstdint>
#include <string>

namespace MX {

class CStreamWatch {
 public:
  // Silence that counts as a stall, ms.
  static constexpr uint32_t kStallMs = 3000;
  // The host message's api.
  static constexpr const char* kApi = "/tbox/video/streamstate.htm";

  enum Change { kNone, kStalled, kReconnecting, kResumed, kEnded };

  // One look at the receiver.
  struct Facts {
    uint32_t frameTick = 0;   // when the newest frame came (tick count, ms)
    // The receiver's reconnection word: odd while it reconnects, one up when an episode
    // begins and one up when the first frame after it came.
    uint32_t reconnects = 0;
    bool ended = false;       // no frame will come any more
  };

  // The view starts watching at `now`: silence counts from here, and what happened
  // before (an old frame, earlier reconnections) is no news.
  void Start(uint32_t now, const Facts& facts);
  // Silence while the host held the stream (a pause) does not count: it counts from `now`.
  void Rest(uint32_t now);
  // The next change at `now`, or kNone. Call again until kNone: one look may hold two
  // (a whole reconnection gives "reconnecting" and then "resumed").
  Change Look(uint32_t now, const Facts& facts);
  // True when the receiver began a reconnection the watch has not reported: the
  // predicate of a view's wait for frames, which no frame would end.
  bool ReconnectionBegan(uint32_t reconnects) const { return Episode(reconnects) != seenEpisode_; }
  // How long a wait may last before a stall is due, ms, at least 1; -1 when none is
  // pending (not flowing: only a frame or the receiver changes the state).
  int WaitMs(uint32_t now) const;
  // The silence behind the last change (stalled: since the newest frame; resumed: how
  // long no frame came), ms.
  uint32_t SilentMs() const { return silentMs_; }

  // "stalled", "reconnecting", "resumed", "ended"; "" for kNone.
  static const char* StateName(Change change);
  // The host message of `change` for task `taskId` (compact JSON).
  static std::string Message(const std::string& taskId, Change change, uint32_t silentMs);

 private:
  enum State { kFlowing, kStalledState, kReconnectingState, kEndedState };
  // Modular difference of two ticks, 0 when `later` is before `earlier`.
  static uint32_t Since(uint32_t later, uint32_t earlier);
  static uint32_t Episode(uint32_t reconnects) { return (reconnects + 1) / 2; }

  State state_ = kFlowing;
  uint32_t since_ = 0;          // silence counts from here
  uint32_t seenFrameTick_ = 0;  // the newest frame's tick at the last look
  uint32_t seenEpisode_ = 0;    // reconnection episodes seen
  uint32_t silentMs_ = 0;
};

}  // namespace MX
