// CPlayerLibrary: the run-time binding of the player library VXA_Player/VXA_Player.so,
// loaded from the folder that holds the client library and bound by export name. The
// client instance owns one; the live and playback views call the player through it.
//
// An export that the loaded library lacks leaves its entry point null. The call methods
// below never call a null entry point: the operation fails with kMissingEntry.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/platform/Module.h"
#include "vxa_player.h"

namespace MX {

class CPlayerLibrary {
 public:
  // Signatures of the player exports, taken from the player's own header so that the
  // binding always matches it.
  using FnInit = decltype(&::VXAPlayer_Init);
  using FnDeInit = decltype(&::VXAPlayer_DeInit);
  using FnAddPlayer = decltype(&::VXAPlayer_AddPlayer);
  using FnInputFrame = decltype(&::VXAPlayer_InputFrame);
  using FnInputFrame_t64 = decltype(&::VXAPlayer_InputFrame_t64);
  using FnAddPlayerEx = decltype(&::VXAPlayer_AddPlayerEx);
  using FnInputFrameEx = decltype(&::VXAPlayer_InputFrameEx);
  using FnGetCacheCountEx = decltype(&::VXAPlayer_GetCacheCountEx);
  using FnControlEx = decltype(&::VXAPlayer_ControlEx);
  using FnClearBufferEx = decltype(&::VXAPlayer_ClearBufferEx);
  using FnDrainBufferEx = decltype(&::VXAPlayer_DrainBufferEx);
  using FnRefresh = decltype(&::VXAPlayer_Refresh);
  using FnSetOSD = decltype(&::VXAPlayer_SetOSD);
  using FnCapture = decltype(&::VXAPlayer_Capture);
  using FnOpenSound = decltype(&::VXAPlayer_OpenSound);
  using FnCloseSound = decltype(&::VXAPlayer_CloseSound);
  using FnDelPlayer = decltype(&::VXAPlayer_DelPlayer);
  using FnSetYUVCallBack = decltype(&::VXAPlayer_SetYUVCallBack);
  using FnGetResolution = decltype(&::VXAPlayer_GetResolution);

  // Result of a call whose entry point the library does not export ("library not
  // usable" in the player's own codes).
  static constexpr int kMissingEntry = -1;

  // `moduleAddress`: any address inside the client library; the player library is
  // looked for in "VXA_Player/VXA_Player.so" beside the object that holds it.
  explicit CPlayerLibrary(const void* moduleAddress);
  // Unload(), then the module is released.
  ~CPlayerLibrary();
  CPlayerLibrary(const CPlayerLibrary&) = delete;
  CPlayerLibrary& operator=(const CPlayerLibrary&) = delete;

  // 1 when the library was loaded (also when exports are missing), -1 otherwise; both
  // outcomes are logged under "Init".
  int Load();
  // 1 when VXAPlayer_Init returned 0, else -1.
  int Initialize();
  // VXAPlayer_DeInit when initialised; -1 (still initialised) when it reports failure,
  // else 1.
  int Unload();

  bool IsLoaded() const { return module_.IsOpen(); }
  const std::string& Path() const { return path_; }

  // Calls through the entry points, from any thread; kMissingEntry for a missing one.
  int AddPlayer(int width, int height, int window, int codec, int option);
  int AddPlayerEx(int width, int height, int window, int codec, int option, int kind);
  int InputFrame(int handle, const unsigned char* data, int length, int type);
  int InputFrame_t64(int handle, const unsigned char* data, int length, int type, uint64_t timestamp);
  int InputFrameEx(int handle, const unsigned char* data, int length, int type, unsigned timestamp);
  int GetCacheCountEx(int handle);
  int ControlEx(int handle, int command);
  int ClearBufferEx(int handle);
  int DrainBufferEx(int handle);
  int Refresh(int handle);
  int SetOSD(int handle, int index, const char* text, int x, int y, int color);
  int Capture(int handle, const char* path, int format);
  int OpenSound(int handle, int audioType);
  int CloseSound(int handle);
  int DelPlayer(int handle);
  int SetYUVCallBack(int handle, VXAPlayer_YUVCallBack callback, int reserved, long user);
  int GetResolution(int handle, int* width, int* height);

 private:
  // The entry points, null until Load and for exports the library lacks. Written only
  // by Load (under the instance's lock, before any view exists).
  FnInit VXAPlayer_Init = nullptr;
  FnDeInit VXAPlayer_DeInit = nullptr;
  FnAddPlayer VXAPlayer_AddPlayer = nullptr;
  FnInputFrame VXAPlayer_InputFrame = nullptr;
  FnInputFrame_t64 VXAPlayer_InputFrame_t64 = nullptr;
  FnAddPlayerEx VXAPlayer_AddPlayerEx = nullptr;
  FnInputFrameEx VXAPlayer_InputFrameEx = nullptr;
  FnGetCacheCountEx VXAPlayer_GetCacheCountEx = nullptr;
  FnControlEx VXAPlayer_ControlEx = nullptr;
  FnClearBufferEx VXAPlayer_ClearBufferEx = nullptr;
  FnDrainBufferEx VXAPlayer_DrainBufferEx = nullptr;
  FnRefresh VXAPlayer_Refresh = nullptr;
  FnSetOSD VXAPlayer_SetOSD = nullptr;
  FnCapture VXAPlayer_Capture = nullptr;
  FnOpenSound VXAPlayer_OpenSound = nullptr;
  FnCloseSound VXAPlayer_CloseSound = nullptr;
  FnDelPlayer VXAPlayer_DelPlayer = nullptr;
  FnSetYUVCallBack VXAPlayer_SetYUVCallBack = nullptr;
  FnGetResolution VXAPlayer_GetResolution = nullptr;

  HBX2::Platform::CModule module_;
  bool initialised_ = false;  // VXAPlayer_Init succeeded and no DeInit since
  const void* moduleAddress_;
  std::string path_;
};

}  // namespace MX
