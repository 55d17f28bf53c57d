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
#include "player/common/PlayerLog.h"
#include "foundation/platform/Module.h"
#include "player/audio/AMRDecoder.h"
#include "player/render/D3DRender.h"

namespace VXA {

class CVXADecoder;
class CVXAPlayerList;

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
  bool HasPlayerList() const { return playerList != nullptr; }

  // The player list's operations (IsUsable() true). AddPlayer applies the configured
  // DrawType over drawOption.
  int AddPlayer(int width, int height, WindowId window, int codecSelector, int drawOption, int kind);
  std::shared_ptr<CVXADecoder> FindPlayer(int handle) const;
  void RemovePlayer(int handle);

  // The configuration Start() read, and what it bound.
  const std::string& Folder() const { return folder; }  // with a trailing '/'
  const std::string& IniPath() const { return iniPath; }
  int ForcedDrawOption() const { return forcedDrawOption; }  // DrawType: 0 "d3d", 1 "ddraw", -1 not forced
  bool HardwareWanted() const { return hardwareWanted; }     // DecoderType "dxva2" or "vaapi"
  bool StartedLogging() const { return loggingOn; }          // EnableLog "1"
  const std::string& SoundDevice() const { return soundDevice; }  // ALSA PCM name
  // The AMR libraries' entry points (null where missing; all null after Shutdown()).
  const AmrLibrary& Amr() const { return amr; }
  // Replaces the entry points (a wrapper around them, for checks); before any sound opens.
  void SetAmr(const AmrLibrary& entries) { amr = entries; }

 private:
  void ReadConfig();
  bool LoadAmr();
  bool LoadFromFolders(HBX2::Platform::CModule& module, const char* fileName);

  // Written by Start(), read-only until Shutdown().
  ContextOptions options;
  std::string modulePath;  // the library file
  std::string folder;
  std::string iniPath;
  int forcedDrawOption = -1;
  bool hardwareWanted = false;
  bool loggingOn = false;
  std::string soundDevice = "default";
  HBX2::Platform::CModule amrNbModule;
  HBX2::Platform::CModule amrWbModule;
  AmrLibrary amr;
  CVXAPlayerList* playerList = nullptr;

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
