// CVXAContext: the player library's one context, created by VXAPlayer_Init and deleted by
// VXAPlayer_DeInit. Start() finds the library's folder, reads "VXA_Player.ini" (section
// "Config"), switches the library's logging on or off, loads the AMR decoder libraries,
// creates the player list with its report thread and starts the drawing side (display
// registry and device factory thread).
//
// Start-up and teardown run on the caller's thread. The fields are written by Start()
// and read-only until Shutdown(), after which no player is left to read them.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "player/common/Clock.h"
#include "player/Module.h"

namespace VXA {

class CVXAPlayerList;

// Log names (the process id is added to the first two).
std::string DebugLogName();   // "DXVA2_DEBUG_LOG_" + pid: start-up, set-up, sound
std::string ReportLogName();  // "VXA_PLAYER_REPORT_" + pid: player status report
std::string NoticeLogName();  // "VXA_PLAYER_NOTICE_" + pid: refused streams, with or without EnableLog
constexpr const char* kThreadLogName = "VXAPlayer_Threads";
constexpr const char* kTraceLogName = "VXATEST";

// Writes one line to a named log when the library's logging is on; otherwise nothing.
// Any thread.
void WriteLog(const std::string& text, const std::string& logName);
// A formatted line to the debug log.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A formatted line to the notice log, written also while the library's logging is off
// (between Start and Shutdown of the context). Any thread.
void NoticeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The thread registry line of the calling thread ("ThreadID =<id> NickName =<name>").
void RegisterThreadName(const char* name);
bool LoggingOn();

// opencore-amr entry points.
typedef void* (*AmrInitFn)();
typedef void (*AmrExitFn)(void* state);
typedef void (*AmrDecodeFn)(void* state, const unsigned char* in, short* out, int badFrame);

// What tests may change about the start-up.
// The values of section "Config" of "VXA_Player.ini" (at most 259 characters each).
struct ConfigValues {
  std::string enableLog;
  std::string drawType;
  std::string decoderType;
  std::string soundDevice;
  std::string maxPictureSize;
};
// Parses an INI text into `values` as the start-up reads the file; false when the text
// is not INI.
bool ParseConfigText(const char* text, ConfigValues* values);

struct ContextOptions {
  // The folder of the configuration file and the first place of the AMR libraries
  // (with a trailing '/'); empty: the library's own folder.
  std::string folder;
  // Where the AMR libraries are looked for, in order; "" is the system's library path.
  // Empty: the folder, then the system's library path.
  std::vector<std::string> amrFolders;
  // Clock of the players and the list; null: the system clock.
  IClock* clock = nullptr;
};

class CVXAContext {
 public:
  explicit CVXAContext(ContextOptions options = ContextOptions());
  // Shutdown().
  ~CVXAContext();
  CVXAContext(const CVXAContext&) = delete;
  CVXAContext& operator=(const CVXAContext&) = delete;

  // False when a step failed; what was created stays until Shutdown().
  bool Start();
  // Destroys every player, stops the threads, unloads the libraries and the logger.
  // The objects themselves are deleted by the destructor, so that a call that still
  // holds the context finds them stopped rather than gone.
  void Shutdown();
  // The exports work on this context (the player list exists).
  bool IsUsable() const { return playerList != nullptr && !shutDown.load(std::memory_order_acquire); }

  ContextOptions options;
  std::string modulePath;  // the library file
  std::string folder;      // its folder, with a trailing '/'
  std::string iniPath;
  int forcedDrawOption = -1;  // DrawType: 0 "d3d", 1 "ddraw", -1 not forced
  bool hardwareWanted = false;  // DecoderType "dxva2" or "vaapi"
  bool loggingOn = false;       // EnableLog "1"
  std::string soundDevice = "default";  // ALSA PCM name (SoundDevice)

  CModule amrNbModule;
  CModule amrWbModule;
  AmrInitFn amrNbInit = nullptr;
  AmrExitFn amrNbExit = nullptr;
  AmrDecodeFn amrNbDecode = nullptr;
  AmrInitFn amrWbInit = nullptr;
  AmrExitFn amrWbExit = nullptr;
  AmrDecodeFn amrWbDecode = nullptr;

  CVXAPlayerList* playerList = nullptr;

 private:
  void ReadConfig();
  bool LoadAmr();
  bool LoadFromFolders(CModule& module, const char* fileName);
  // Set by Shutdown (the DeInit caller) while other threads may still check IsUsable.
  std::atomic<bool> shutDown{false};
  bool renderStarted = false;
};

// VXAPlayer_Init: creates the library context and starts it (0), or -1 when the start
// failed; the failed context stays until DeInit or the next Init, which starts afresh.
// 0 at once when a started context exists. options: tests only.
int LibraryInit(const ContextOptions& options = ContextOptions());
// VXAPlayer_DeInit: shuts the context down and drops it. Always 0.
int LibraryDeInit();
// The context for one export call, pinned while held; null unless it holds a player list.
std::shared_ptr<CVXAContext> UsableContext();

// The context of VXAPlayer_Init, or null: the decoders, the renderer and the audio
// decoders read its configuration and entry points. Valid while players exist.
CVXAContext* CurrentContext();
void SetCurrentContext(CVXAContext* context);

}  // namespace VXA
