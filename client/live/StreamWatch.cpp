/*
 * Turns the receiver's facts (newest frame tick, reconnection word, ended flag) into one view's
 * state changes. The watch holds one of four states, plus what it last saw: the frame tick, the
 * reconnection episode and the point where silence counts from. Each Look compares fresh facts
 * with these and returns at most one change, so the caller loops until kNone. Every time
 * difference goes through Since, which is modular and clamps a backwards difference to 0. Message
 * wraps a change into the host's JSON.
 */
#include "client/live/StreamWatch.h"

#include "foundation/json/ProtocalJson.h"

namespace MX {

// Example: later 5, earlier 0xFFFFFFFE gives 7 across the wrap; later 0, earlier 10 gives
// 0xFFFFFFF6, which exceeds 0x7FFFFFFF, so the result is 0.
uint32_t CStreamWatch::Since(uint32_t later, uint32_t earlier) {
  // The tick count wraps after 49 days: modular, and a `later` that is not is 0.
  const uint32_t d = later - earlier;
  return d > 0x7FFFFFFFu ? 0 : d;
}

void CStreamWatch::Start(uint32_t now, const Facts& facts) {
  state_ = kFlowing;
  since_ = now;
  seenFrameTick_ = facts.frameTick;
  // A reconnection in progress is news: the first look reports it.
  seenEpisode_ = Episode(facts.reconnects) - (facts.reconnects & 1u);
  silentMs_ = 0;
}

void CStreamWatch::Rest(uint32_t now) {
  // Only moves since_ forward; a `now` before it is ignored.
  if (Since(now, since_) > 0) since_ = now;
}

CStreamWatch::Change CStreamWatch::Look(uint32_t now, const Facts& facts) {
  const uint32_t episode = Episode(facts.reconnects);
  if (episode != seenEpisode_) {
    seenEpisode_ = episode;
    // A new episode that begins while the watch is already reconnecting only updates the seen
    // count.
    if (state_ != kReconnectingState) {
      state_ = kReconnectingState;
      silentMs_ = Since(now, since_);
      return kReconnecting;
    }
  }
  const bool newFrame = facts.frameTick != seenFrameTick_;
  // 0 when the frame came before since_, for example before Start or Rest.
  const uint32_t gap = Since(facts.frameTick, since_);
  if (newFrame) {
    seenFrameTick_ = facts.frameTick;
    if (gap > 0) since_ = facts.frameTick;
  }
  if (state_ == kReconnectingState) {
    // The episode ends with the first frame after it.
    if ((facts.reconnects & 1u) != 0) return kNone;
    state_ = kFlowing;
    silentMs_ = gap;
    return kResumed;
  }
  if (newFrame && (state_ == kStalledState || state_ == kEndedState)) {
    state_ = kFlowing;
    silentMs_ = gap;
    return kResumed;
  }
  if (facts.ended) {
    if (state_ == kEndedState) return kNone;
    state_ = kEndedState;
    silentMs_ = Since(now, since_);
    return kEnded;
  }
  // Example: since_ 1000, now 4000 gives 3000 >= kStallMs, so the watch reports stalled with
  // silentMs 3000. Being in kStalledState then stops a second report.
  if (state_ == kFlowing && Since(now, since_) >= kStallMs) {
    state_ = kStalledState;
    silentMs_ = Since(now, since_);
    return kStalled;
  }
  return kNone;
}

// Example: since_ 1000, now 2500 gives silent 1500, so the wait is 3000 - 1500 + 1 = 1501 ms.
int CStreamWatch::WaitMs(uint32_t now) const {
  if (state_ != kFlowing) return -1;
  const uint32_t silent = Since(now, since_);
  // One more: the wait's clock and the tick count may round apart.
  return silent >= kStallMs ? 1 : static_cast<int>(kStallMs - silent) + 1;
}

const char* CStreamWatch::StateName(Change change) {
  switch (change) {
    case kStalled:
      return "stalled";
    case kReconnecting:
      return "reconnecting";
    case kResumed:
      return "resumed";
    case kEnded:
      return "ended";
    case kNone:
      break;
  }
  return "";
}

std::string CStreamWatch::Message(const std::string& taskId, Change change, uint32_t silentMs) {
  HBX2::CProtocalJson message;
  message.SetApi(kApi);
  message.SetCode(1);
  message.SetData(0, "taskId", taskId);
  message.SetData(0, "state", std::string(StateName(change)));
  // Clamped to the int maximum, since the value is sent as an int.
  message.SetData(0, "silentMs", static_cast<int>(silentMs > 0x7FFFFFFFu ? 0x7FFFFFFFu : silentMs));
  std::string text;
  return message.ToString(text);
}

}  // namespace MX
