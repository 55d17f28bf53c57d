// CVXAPlayerList: owns every player, hands out their handles and writes the periodic
// status report on its own thread.
//
// Lookups take only the handle table's lock and pin the player for the length of the
// call. Remove takes the player out of the table, stops its thread outside every lock,
// and the player's codec, renderer and sound are freed when its last holder lets go (a
// call in progress keeps them). setupLock serialises only the decoder set-ups of Add;
// no lookup, removal or report waits for it.
//
// Lock order: setupLock, then what a player's SetUp takes (a player's locks, the
// device factory's request lock); the handle table's lock is taken alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/HandleTable.h"
#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"
#include "player/common/Clock.h"
#include "player/VXADecoder.h"

namespace VXA {

class CVXAPlayerList : public HBX2::CThread {
 public:
  // Players of kind 1 and 0 use `clock` too.
  explicit CVXAPlayerList(IClock* clock = nullptr);
  // RemoveAll().
  ~CVXAPlayerList() override;

  // Creates a player of the kind, runs its decoder set-up and starts it: its handle
  // (greater than 1), or -1 for an unknown kind or a failed creation.
  int Add(int width, int height, WindowId window, int codecSelector, int drawOption, int kind);
  // The player, pinned while the result is held; null for an unknown handle.
  std::shared_ptr<CVXADecoder> Find(int handle) const;
  bool Contains(int handle) const { return Find(handle) != nullptr; }
  // Stops, releases and deletes the player; unknown handles are ignored.
  void Remove(int handle);
  void RemoveAll();
  int Count() const { return static_cast<int>(players.Count()); }

  // The lines of one status report after its header line.
  std::vector<std::string> ReportLines() const;
  // One pass of the report thread (Run calls it; tests drive it directly).
  void Step();

 protected:
  void Run() override { Step(); }
  void OnStart() override;
  // The player of a kind, not yet set up; null for an unknown kind.
  virtual CVXADecoder* NewPlayer(int width, int height, WindowId window, int codecSelector,
                                 int drawOption, int kind);

 private:
  // Deleter of the pins: releases and deletes a player whose threads have ended (a
  // player whose thread was given up is left alone).
  static void DestroyPlayer(CVXADecoder* player);
  // Stops the threads of players taken out of the table, all together.
  static void StopPlayers(const std::vector<std::shared_ptr<CVXADecoder>>& players);

  IClock* clock;
  HBX2::CCriticalSection setupLock;
  HBX2::CHandleTable<std::shared_ptr<CVXADecoder>> players;
  uint32_t lastReportTick;  // report thread only
};

}  // namespace VXA
