// The life states of a view or a receiver, kept in its `workState` (std::atomic<int>).
// The numbers are the ones the pools' status lines and the logs show.
#pragma once

namespace MX {

// Made; a view has no player yet, a receiver has not started.
constexpr int kWorkCreated = 0;
// A view plays, a receiver receives.
constexpr int kWorkRunning = 2;
// Ended: its pool removes it; a view's and a receiver's waits give up.
constexpr int kWorkEnded = 3;

}  // namespace MX
