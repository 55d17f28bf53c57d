// The player library's exports as a host binds them: looked up by name in a loaded copy
// (dlopen), typed by their declarations in vxa_player.h, so that a test calls the library
// exactly as the header says.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include "vxa_player.h"

namespace mxtest {

class CPlayerExports {
 public:
  CPlayerExports() = default;
  // Binds every export of `module` (none when it is null); missing() names those it lacks.
  explicit CPlayerExports(void* module) { Bind(module); }

  void Bind(void* module) {
    missing.clear();
    if (module == nullptr) return;
#define MXTEST_BIND_EXPORT(name) BindOne(module, name, "VXAPlayer_" #name)
    MXTEST_BIND_EXPORT(Init);
    MXTEST_BIND_EXPORT(DeInit);
    MXTEST_BIND_EXPORT(AddPlayer);
    MXTEST_BIND_EXPORT(AddPlayerEx);
    MXTEST_BIND_EXPORT(InputFrame);
    MXTEST_BIND_EXPORT(InputFrameEx);
    MXTEST_BIND_EXPORT(InputFrame_t64);
    MXTEST_BIND_EXPORT(DecodeFrame);
    MXTEST_BIND_EXPORT(ControlEx);
    MXTEST_BIND_EXPORT(GetCacheCountEx);
    MXTEST_BIND_EXPORT(ClearBufferEx);
    MXTEST_BIND_EXPORT(DrainBufferEx);
    MXTEST_BIND_EXPORT(Refresh);
    MXTEST_BIND_EXPORT(SetOSD);
    MXTEST_BIND_EXPORT(Capture);
    MXTEST_BIND_EXPORT(OpenSound);
    MXTEST_BIND_EXPORT(CloseSound);
    MXTEST_BIND_EXPORT(GetResolution);
    MXTEST_BIND_EXPORT(DelPlayer);
    MXTEST_BIND_EXPORT(SetYUVCallBack);
#undef MXTEST_BIND_EXPORT
  }

  // The exports the module lacks, by name; empty when every one was found.
  std::vector<std::string> missing;
  decltype(&VXAPlayer_Init) Init = nullptr;
  decltype(&VXAPlayer_DeInit) DeInit = nullptr;
  decltype(&VXAPlayer_AddPlayer) AddPlayer = nullptr;
  decltype(&VXAPlayer_AddPlayerEx) AddPlayerEx = nullptr;
  decltype(&VXAPlayer_InputFrame) InputFrame = nullptr;
  decltype(&VXAPlayer_InputFrameEx) InputFrameEx = nullptr;
  decltype(&VXAPlayer_InputFrame_t64) InputFrame_t64 = nullptr;
  decltype(&VXAPlayer_DecodeFrame) DecodeFrame = nullptr;
  decltype(&VXAPlayer_ControlEx) ControlEx = nullptr;
  decltype(&VXAPlayer_GetCacheCountEx) GetCacheCountEx = nullptr;
  decltype(&VXAPlayer_ClearBufferEx) ClearBufferEx = nullptr;
  decltype(&VXAPlayer_DrainBufferEx) DrainBufferEx = nullptr;
  decltype(&VXAPlayer_Refresh) Refresh = nullptr;
  decltype(&VXAPlayer_SetOSD) SetOSD = nullptr;
  decltype(&VXAPlayer_Capture) Capture = nullptr;
  decltype(&VXAPlayer_OpenSound) OpenSound = nullptr;
  decltype(&VXAPlayer_CloseSound) CloseSound = nullptr;
  decltype(&VXAPlayer_GetResolution) GetResolution = nullptr;
  decltype(&VXAPlayer_DelPlayer) DelPlayer = nullptr;
  decltype(&VXAPlayer_SetYUVCallBack) SetYUVCallBack = nullptr;

 private:
  template <class F>
  void BindOne(void* module, F*& entry, const char* name) {
    entry = reinterpret_cast<F*>(dlsym(module, name));
    if (entry == nullptr) missing.push_back(name);
  }
};

}  // namespace mxtest
