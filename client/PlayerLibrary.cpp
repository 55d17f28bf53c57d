/*
 * Loads the player shared library from beside the client library, binds its exports into
 * entry-point members, and wraps each one so that a missing export yields kMissingEntry instead of
 * a call through null. The required order is Load, then Initialize, then the call methods; Unload
 * undoes Initialize only, and the destructor runs it. A Load that fails leaves every entry point
 * as it was, null on a first attempt, so the wrappers still return kMissingEntry. The initialised_
 * flag ties Initialize to Unload, so VXAPlayer_DeInit runs only after a successful VXAPlayer_Init.
 */
#include "client/PlayerLibrary.h"

#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
const char* const kLogName = "Init";
const char* const kPlayerFile = "VXA_Player/VXA_Player.so";

// Fn is deduced from the member being filled, so each symbol is cast to exactly that member's
// pointer type. A missing symbol also overwrites the entry with null, so a later Load never keeps
// an old pointer.
template <class Fn>
void Bind(const HBX2::Platform::CModule& module, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(module.Symbol(name));
  if (entry == nullptr) HBX2::LogPrintf(kLogName, "VXA_Player lacks %s", name);
}
}  // namespace

CPlayerLibrary::CPlayerLibrary(const void* moduleAddress) : moduleAddress_(moduleAddress) {}

CPlayerLibrary::~CPlayerLibrary() {
  Unload();
}

int CPlayerLibrary::Load() {
  // The folder text and the relative file name are joined without adding a separator. The result
  // is kept for Path() and for the log lines.
  path_ = HBX2::Platform::ModuleFolder(moduleAddress_) + kPlayerFile;
  HBX2::LogPrintf(kLogName, "VXA_Player path=%s", path_.c_str());
  // Kept mapped after the release: a player thread that did not stop in time is left
  // running, never unmapped under its feet.
  if (!module_.Open(path_, true)) {
    // Returns before any Bind, so a failed open binds nothing and leaves the entry points
    // untouched.
    HBX2::LogPrintf(kLogName, "Load VXAPlayer Error! Code:%d %s", module_.ErrorCode(), module_.Error().c_str());
    return -1;
  }
  // Every name is tried even when earlier ones are missing. Load still returns 1 when every export
  // is absent, so callers see a missing export only through kMissingEntry.
  Bind(module_, "VXAPlayer_Init", VXAPlayer_Init);
  Bind(module_, "VXAPlayer_DeInit", VXAPlayer_DeInit);
  Bind(module_, "VXAPlayer_AddPlayer", VXAPlayer_AddPlayer);
  Bind(module_, "VXAPlayer_InputFrame", VXAPlayer_InputFrame);
  Bind(module_, "VXAPlayer_InputFrame_t64", VXAPlayer_InputFrame_t64);
  Bind(module_, "VXAPlayer_AddPlayerEx", VXAPlayer_AddPlayerEx);
  Bind(module_, "VXAPlayer_InputFrameEx", VXAPlayer_InputFrameEx);
  Bind(module_, "VXAPlayer_ControlEx", VXAPlayer_ControlEx);
  Bind(module_, "VXAPlayer_GetCacheCountEx", VXAPlayer_GetCacheCountEx);
  Bind(module_, "VXAPlayer_ClearBufferEx", VXAPlayer_ClearBufferEx);
  Bind(module_, "VXAPlayer_DrainBufferEx", VXAPlayer_DrainBufferEx);
  Bind(module_, "VXAPlayer_Refresh", VXAPlayer_Refresh);
  Bind(module_, "VXAPlayer_Capture", VXAPlayer_Capture);
  Bind(module_, "VXAPlayer_DelPlayer", VXAPlayer_DelPlayer);
  Bind(module_, "VXAPlayer_SetOSD", VXAPlayer_SetOSD);
  Bind(module_, "VXAPlayer_OpenSound", VXAPlayer_OpenSound);
  Bind(module_, "VXAPlayer_CloseSound", VXAPlayer_CloseSound);
  Bind(module_, "VXAPlayer_SetYUVCallBack", VXAPlayer_SetYUVCallBack);
  Bind(module_, "VXAPlayer_GetResolution", VXAPlayer_GetResolution);
  return 1;
}

int CPlayerLibrary::Initialize() {
  // A missing VXAPlayer_Init counts as failure, and initialised_ stays false so that Unload will
  // not call VXAPlayer_DeInit.
  if (VXAPlayer_Init == nullptr || VXAPlayer_Init() != 0) return -1;
  initialised_ = true;
  return 1;
}

int CPlayerLibrary::Unload() {
  // Unload before Initialize, or a second Unload, returns 1 without calling the library.
  if (!initialised_) return 1;
  // A missing VXAPlayer_DeInit counts as success. A nonzero result keeps initialised_ set, so the
  // destructor's Unload calls VXAPlayer_DeInit again.
  if (VXAPlayer_DeInit != nullptr && VXAPlayer_DeInit() != 0) return -1;
  initialised_ = false;
  return 1;
}

int CPlayerLibrary::AddPlayer(int width, int height, int window, int codec, int option) {
  // Each wrapper below follows this pattern: the player's own result when the export is bound,
  // else kMissingEntry.
  return VXAPlayer_AddPlayer ? VXAPlayer_AddPlayer(width, height, window, codec, option) : kMissingEntry;
}

int CPlayerLibrary::AddPlayerEx(int width, int height, int window, int codec, int option, int kind) {
  return VXAPlayer_AddPlayerEx ? VXAPlayer_AddPlayerEx(width, height, window, codec, option, kind) : kMissingEntry;
}

int CPlayerLibrary::InputFrame(int handle, const unsigned char* data, int length, int type) {
  return VXAPlayer_InputFrame ? VXAPlayer_InputFrame(handle, data, length, type) : kMissingEntry;
}

int CPlayerLibrary::InputFrame_t64(int handle, const unsigned char* data, int length, int type, uint64_t timestamp) {
  if (VXAPlayer_InputFrame_t64 == nullptr) return kMissingEntry;
  // The 64-bit timestamp is passed as two 32-bit halves, low first. For example,
  // 0x0000000100000002 is passed as low 2 and high 1.
  return VXAPlayer_InputFrame_t64(handle, data, length, type, static_cast<unsigned>(timestamp & 0xFFFFFFFFu),
                                  static_cast<unsigned>(timestamp >> 32));
}

int CPlayerLibrary::InputFrameEx(int handle, const unsigned char* data, int length, int type, unsigned timestamp) {
  // Only a 32-bit timestamp is passed here, unlike InputFrame_t64.
  return VXAPlayer_InputFrameEx ? VXAPlayer_InputFrameEx(handle, data, length, type, timestamp) : kMissingEntry;
}

int CPlayerLibrary::GetCacheCountEx(int handle) {
  return VXAPlayer_GetCacheCountEx ? VXAPlayer_GetCacheCountEx(handle) : kMissingEntry;
}

int CPlayerLibrary::ControlEx(int handle, int command) {
  return VXAPlayer_ControlEx ? VXAPlayer_ControlEx(handle, command) : kMissingEntry;
}

int CPlayerLibrary::ClearBufferEx(int handle) {
  return VXAPlayer_ClearBufferEx ? VXAPlayer_ClearBufferEx(handle) : kMissingEntry;
}

int CPlayerLibrary::DrainBufferEx(int handle) {
  return VXAPlayer_DrainBufferEx ? VXAPlayer_DrainBufferEx(handle) : kMissingEntry;
}

int CPlayerLibrary::Refresh(int handle) { return VXAPlayer_Refresh ? VXAPlayer_Refresh(handle) : kMissingEntry; }

int CPlayerLibrary::SetOSD(int handle, int index, const char* text, int x, int y, int color) {
  return VXAPlayer_SetOSD ? VXAPlayer_SetOSD(handle, index, text, x, y, color) : kMissingEntry;
}

int CPlayerLibrary::Capture(int handle, const char* path, int format) {
  return VXAPlayer_Capture ? VXAPlayer_Capture(handle, path, format) : kMissingEntry;
}

int CPlayerLibrary::OpenSound(int handle, int audioType) {
  return VXAPlayer_OpenSound ? VXAPlayer_OpenSound(handle, audioType) : kMissingEntry;
}

int CPlayerLibrary::CloseSound(int handle) {
  return VXAPlayer_CloseSound ? VXAPlayer_CloseSound(handle) : kMissingEntry;
}

int CPlayerLibrary::DelPlayer(int handle) {
  return VXAPlayer_DelPlayer ? VXAPlayer_DelPlayer(handle) : kMissingEntry;
}

int CPlayerLibrary::SetYUVCallBack(int handle, VXAPlayer_YUVCallBack callback, int reserved, long user) {
  return VXAPlayer_SetYUVCallBack ? VXAPlayer_SetYUVCallBack(handle, callback, reserved, user) : kMissingEntry;
}

int CPlayerLibrary::GetResolution(int handle, int* width, int* height) {
  return VXAPlayer_GetResolution ? VXAPlayer_GetResolution(handle, width, height) : kMissingEntry;
}

}  // namespace MX
