#include "player/VXAPlayerList.h"

#include <new>

#include "player/VXAPlayer.h"
#include "player/VXAPlayerEx.h"
#include "player/common/PlayerLog.h"
#include "player/pipeline/FFPlayer.h"

namespace VXA {

namespace {
// Report thread: pause between passes, and the time between two reports (ms).
constexpr int kPassMs = 1000;
constexpr uint32_t kReportPeriodMs = 60000;
}  // namespace

CVXAPlayerList::CVXAPlayerList(IClock* clk)
    : HBX2::CThread(true), clock(clk ? clk : RealClock()), lastReportTick(clock->TickCount()) {
  SetInterval(kPassMs);
}

CVXAPlayerList::~CVXAPlayerList() {
  if (!IsSuspended()) HBX2::CThread::Stop();
  RemoveAll();
}

void CVXAPlayerList::OnStart() { RegisterThreadName("CVXAPlayerList"); }

CVXADecoder* CVXAPlayerList::NewPlayer(int width, int height, WindowId window, int codec,
                                       int option, int kind) {
  switch (kind) {
    case kKindPlayer:
      return new (std::nothrow) CVXAPlayer(width, height, window, codec, option, clock);
    case kKindPlayerEx:
      return new (std::nothrow) CVXAPlayerEx(width, height, window, codec, option, clock);
    case kKindFFPlayer:
      return new (std::nothrow) CFFPlayer(width, height, window, codec, option);
    default:
      return nullptr;
  }
}

void CVXAPlayerList::DestroyPlayer(CVXADecoder* player) {
  if (player == nullptr) return;
  HBX2::CThread* thread = player->Thread();
  if (thread == nullptr) {
    player->Stop();
    if (player->Release()) {
      delete player;
    } else {
      DebugLog("Player %d: a thread did not stop: player leaked", player->Handle());
    }
    return;
  }
  // A thread that did not end may still use the codec and the sound: nothing is freed,
  // and the object is left behind rather than deleted under its running thread.
  if (thread->HasExited() || !thread->IsStopRequested()) {
    player->Stop();
    if (thread->HasExited()) player->Release();
  }
  HBX2::CThread::DeleteThread(thread);
}

void CVXAPlayerList::StopPlayers(const std::vector<std::shared_ptr<CVXADecoder>>& players) {
  std::vector<HBX2::CThread*> threads;
  for (const std::shared_ptr<CVXADecoder>& p : players) {
    if (p->Thread() != nullptr) threads.push_back(p->Thread());
  }
  // Players without a thread base (the pipeline player) stop their own threads, all
  // asked first: the waits in their Release() then share one bound.
  for (const std::shared_ptr<CVXADecoder>& p : players) {
    if (p->Thread() == nullptr) p->BeginStop();
  }
  HBX2::CThread::StopTogether(threads);
  for (const std::shared_ptr<CVXADecoder>& p : players) {
    if (p->Thread() == nullptr) p->Stop();
  }
}

int CVXAPlayerList::Add(int width, int height, WindowId window, int codec, int option, int kind) {
  if (kind < kKindPlayer || kind > kKindFFPlayer) return -1;
  CVXADecoder* player = NewPlayer(width, height, window, codec, option, kind);
  if (player == nullptr) return -1;
  std::shared_ptr<CVXADecoder> pinned(player, &CVXAPlayerList::DestroyPlayer);
  // The bulk of a set-up's work, done side by side with other players' set-ups.
  player->PrepareCodec();
  bool ready = false;
  {
    HBX2::CAutoLock g(setupLock);
    try {
      ready = player->SetUp();
    } catch (...) {
      ready = false;
    }
  }
  if (!ready) {
    DebugLog("pPlayer->Init() failed!");
    return -1;  // the pin's deleter releases and deletes it
  }
  int handle = players.Add(pinned);
  if (handle <= 1) return -1;
  player->SetHandle(handle);
  player->Start();
  return handle;
}

std::shared_ptr<CVXADecoder> CVXAPlayerList::Find(int handle) const {
  if (handle <= 1) return nullptr;
  return players.Find(handle);
}

void CVXAPlayerList::Remove(int handle) {
  std::shared_ptr<CVXADecoder> player = handle > 1 ? players.Remove(handle) : nullptr;
  if (player == nullptr) return;
  StopPlayers({player});
}

void CVXAPlayerList::RemoveAll() { StopPlayers(players.RemoveAll()); }

std::vector<std::string> CVXAPlayerList::ReportLines() const {
  std::vector<std::shared_ptr<CVXADecoder>> all = players.All();
  std::vector<std::string> lines;
  lines.push_back("Player Count:" + std::to_string(all.size()));
  for (const std::shared_ptr<CVXADecoder>& p : all) {
    lines.push_back("Player :[" + std::to_string(p->Handle()) +
                    "]; Last Receive time :[" + std::to_string(p->LastReceiveTick()) +
                    "]; Last DecoderN time :[" + std::to_string(p->LastDecodeTick()) +
                    "]; Last Rendertime :[" + std::to_string(p->LastRenderTick()) + "]");
  }
  return lines;
}

void CVXAPlayerList::Step() {
  uint32_t now = clock->TickCount();
  if (now - lastReportTick <= kReportPeriodMs) return;
  lastReportTick = now;
  std::string name = ReportLogName();
  WriteLog("Now Begin Report All Player Status:---------", name);
  for (const std::string& line : ReportLines()) WriteLog(line, name);
}

}  // namespace VXA
