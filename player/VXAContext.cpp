// The library's context: LibraryInit/LibraryDeInit, the configuration and the AMR
// libraries.
//
// Lock order: g_initLock -> g_contextLock (held only to swap or copy the context
// pointer). Start and Shutdown run under g_initLock alone and take, through what they
// start and stop, the player list's and the renderer's locks and the notice log's lock;
// none of those is held when g_initLock or g_contextLock is taken.
#include "player/VXAContext.h"

#include <ini.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "foundation/NoDestroy.h"
#include "player/decode/PictureCap.h"
#include "foundation/Thread.h"
#include "foundation/platform/Platform.h"
#include "player/VXAPlayerList.h"
#include "player/decode/DecodeLog.h"
#include "player/decode/VaapiContext.h"
#include "player/render/Render.h"

namespace VXA {

namespace {

std::atomic<CVXAContext*> g_current{nullptr};

// LibraryInit and LibraryDeInit one at a time.
std::mutex g_initLock;
// -- protected by g_contextLock; shared by the lookups that come with every frame, so that
// one preempted inside holds up no other.
std::shared_mutex g_contextLock;
HBX2::CNoDestroy<std::shared_ptr<CVXAContext>> g_contextSlot;
std::shared_ptr<CVXAContext>& g_context = g_contextSlot.get();

constexpr const char* kIniName = "VXA_Player.ini";
constexpr const char* kModuleName = "VXA_Player.so";
constexpr const char* kAmrNbName = "libopencore-amrnb.so.0";
constexpr const char* kAmrWbName = "libopencore-amrwb.so.0";
// Profile values are read into 260 bytes, terminator included.
constexpr size_t kMaxValueLength = 259;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

int OnIniValue(void* user, const char* section, const char* name, const char* value) {
  // Section and key names compare without case, as in a Windows profile.
  if (strcasecmp(section, "Config") != 0) return 1;
  ConfigValues* values = static_cast<ConfigValues*>(user);
  std::string text(value);
  if (text.size() > kMaxValueLength) text.resize(kMaxValueLength);
  if (strcasecmp(name, "EnableLog") == 0) values->enableLog = text;
  else if (strcasecmp(name, "DrawType") == 0) values->drawType = text;
  else if (strcasecmp(name, "DecoderType") == 0) values->decoderType = text;
  else if (strcasecmp(name, "SoundDevice") == 0) values->soundDevice = text;
  else if (strcasecmp(name, "MaxPictureSize") == 0) values->maxPictureSize = text;
  return 1;
}

}  // namespace

bool ParseConfigText(const char* text, ConfigValues* values) {
  return text != nullptr && ini_parse_string(text, OnIniValue, values) >= 0;
}

namespace {

// Any address inside this library names its folder.
void ModuleAnchor() {}

}  // namespace

CVXAContext* CurrentContext() { return g_current.load(std::memory_order_acquire); }
void SetCurrentContext(CVXAContext* context) { g_current.store(context, std::memory_order_release); }

namespace {
// The decoding code's log lines go to the debug log, its notices to the notice log.
void WriteDecodeLine(const char* line) { WriteLog(line, DebugLogName()); }
void WriteDecodeNotice(const char* line) { NoticeLog("%s", line); }
}  // namespace

int LibraryInit(const ContextOptions& options) {
  std::lock_guard<std::mutex> init(g_initLock);
  std::shared_ptr<CVXAContext> old;
  {
    std::lock_guard<std::shared_mutex> g(g_contextLock);
    if (g_context != nullptr && g_context->IsUsable()) return 0;
    old.swap(g_context);
  }
  // A context whose start-up failed is torn down and the start-up runs again.
  if (old != nullptr) {
    old->Shutdown();
    SetCurrentContext(nullptr);
    old.reset();
  }
  std::shared_ptr<CVXAContext> context(new (std::nothrow) CVXAContext(options));
  if (context == nullptr) return -1;
  SetCurrentContext(context.get());
  bool started = context->Start();
  {
    std::lock_guard<std::shared_mutex> g(g_contextLock);
    g_context = context;
  }
  return started ? 0 : -1;
}

int LibraryDeInit() {
  std::lock_guard<std::mutex> init(g_initLock);
  std::shared_ptr<CVXAContext> context;
  {
    std::lock_guard<std::shared_mutex> g(g_contextLock);
    context.swap(g_context);
  }
  if (context == nullptr) return 0;
  context->Shutdown();
  SetCurrentContext(nullptr);
  return 0;
}

std::shared_ptr<CVXAContext> UsableContext() {
  std::shared_ptr<CVXAContext> context;
  {
    std::shared_lock<std::shared_mutex> g(g_contextLock);
    context = g_context;
  }
  if (context == nullptr || !context->IsUsable()) return nullptr;
  return context;
}

CVXAContext::CVXAContext(ContextOptions opts) : options(std::move(opts)) {}

CVXAContext::~CVXAContext() {
  Shutdown();
  if (playerList != nullptr) HBX2::CThread::DeleteThread(playerList);
  playerList = nullptr;
}

bool CVXAContext::Start() {
  folder = options.folder;
  if (folder.empty()) folder = HBX2::Platform::ModuleFolder(reinterpret_cast<const void*>(&ModuleAnchor));
  if (folder.back() != '/') folder += '/';
  modulePath = folder + kModuleName;
  iniPath = folder + kIniName;

  ReadConfig();
  SetDecodeLogWriter(&WriteDecodeLine);
  OpenNoticeLog();
  SetDecodeNoticeWriter(&WriteDecodeNotice);

  if (!LoadAmr()) {
    DebugLog("PUBLICINFO: Load amr_opencore err!!!!!!!!");
    return false;
  }
  // Hardware decoding goes through FFmpeg's VA-API support: no library to load here.
  if (!hardwareWanted || !CVaapiContext::Built()) DebugLog("PUBLICINFO: OS version < vista.canot dxva2!!!!!!!!");

  IClock* clock = options.clock ? options.clock : RealClock();
  playerList = new (std::nothrow) CVXAPlayerList(clock);
  if (playerList == nullptr) return false;
  playerList->Resume();

  // The display registry and the device factory thread.
  renderStarted = true;
  if (RenderStartup() < 0) return false;
  return true;
}

void CVXAContext::ReadConfig() {
  CPictureCap::Reset();
  if (!HBX2::Platform::IsFile(iniPath)) return;
  ConfigValues values;
  if (ini_parse(iniPath.c_str(), OnIniValue, &values) < 0) return;
  if (values.enableLog == "1") {
    StartLogging();
    loggingOn = true;
  }
  std::string drawType = Lower(values.drawType);
  if (drawType == "d3d") forcedDrawOption = 0;
  else if (drawType == "ddraw") forcedDrawOption = 1;
  std::string decoderType = Lower(values.decoderType);
  hardwareWanted = decoderType == "dxva2" || decoderType == "vaapi";
  if (!values.soundDevice.empty()) soundDevice = values.soundDevice;
  if (!values.maxPictureSize.empty() && !CPictureCap::Configure(values.maxPictureSize.c_str()))
    DebugLog("PUBLICINFO: MaxPictureSize %s ignored", values.maxPictureSize.c_str());
  DebugLog("PUBLICINFO: force use%s", drawType.c_str());
}

int CVXAContext::AddPlayer(int width, int height, WindowId window, int codec, int option, int kind) {
  if (forcedDrawOption != -1) option = forcedDrawOption;
  return playerList->Add(width, height, window, codec, option, kind);
}

std::shared_ptr<CVXADecoder> CVXAContext::FindPlayer(int handle) const { return playerList->Find(handle); }

void CVXAContext::RemovePlayer(int handle) { playerList->Remove(handle); }

bool CVXAContext::LoadFromFolders(HBX2::Platform::CModule& module, const char* fileName) {
  std::vector<std::string> folders = options.amrFolders;
  if (folders.empty()) folders = {folder, ""};
  for (std::string place : folders) {
    if (!place.empty() && place.back() != '/') place += '/';
    if (module.Open(place + fileName)) return true;
    DebugLog("dlopen %s%s failed: %s", place.c_str(), fileName, module.Error().c_str());
  }
  return false;
}

bool CVXAContext::LoadAmr() {
  if (!LoadFromFolders(amrNbModule, kAmrNbName) || !LoadFromFolders(amrWbModule, kAmrWbName)) return false;
  // A missing entry point stays null; the decoders check before use.
  amr.nb.init = reinterpret_cast<AmrInitFn>(amrNbModule.Symbol("Decoder_Interface_init"));
  amr.nb.exit = reinterpret_cast<AmrExitFn>(amrNbModule.Symbol("Decoder_Interface_exit"));
  amr.nb.decode = reinterpret_cast<AmrDecodeFn>(amrNbModule.Symbol("Decoder_Interface_Decode"));
  amr.wb.init = reinterpret_cast<AmrInitFn>(amrWbModule.Symbol("D_IF_init"));
  amr.wb.exit = reinterpret_cast<AmrExitFn>(amrWbModule.Symbol("D_IF_exit"));
  amr.wb.decode = reinterpret_cast<AmrDecodeFn>(amrWbModule.Symbol("D_IF_decode"));
  return true;
}

void CVXAContext::Shutdown() {
  if (shutDown.exchange(true, std::memory_order_acq_rel)) return;
  if (playerList != nullptr) {
    playerList->Stop();
    playerList->RemoveAll();
  }
  if (renderStarted) RenderShutdown();
  renderStarted = false;
  SetDecodeLogWriter(nullptr);
  SetDecodeNoticeWriter(nullptr);
  CloseNoticeLog();
  amr = AmrLibrary();
  amrNbModule.Close();
  amrWbModule.Close();
  if (loggingOn) {
    StopLogging();
    loggingOn = false;
  }
}

}  // namespace VXA
