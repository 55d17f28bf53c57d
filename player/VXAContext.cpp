#include "player/VXAContext.h"

#include <ini.h>
#include <strings.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "foundation/Log.h"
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

// Logging is a property of the library, not of one context: player threads read it.
std::atomic<bool> g_logOn{false};
std::atomic<CVXAContext*> g_current{nullptr};

// The notice log is written whatever EnableLog says. With EnableLog off, the logger is
// created at the first notice line (a host that never gets one gets no log files) and
// destroyed by Shutdown. Writers and Shutdown meet under g_noticeLock, a leaf lock:
// creating the logger starts its thread and waits for nothing.
enum NoticeState { kNoticeClosed, kNoticeOpen, kNoticeOwnLogger };
std::mutex g_noticeLock;
NoticeState g_noticeState = kNoticeClosed;  // -- protected by g_noticeLock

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
constexpr int kLogKeepDays = 5;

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

std::string DebugLogName() { return "DXVA2_DEBUG_LOG_" + std::to_string(HBX2::Platform::ProcessId()); }
std::string ReportLogName() { return "VXA_PLAYER_REPORT_" + std::to_string(HBX2::Platform::ProcessId()); }
std::string NoticeLogName() { return "VXA_PLAYER_NOTICE_" + std::to_string(HBX2::Platform::ProcessId()); }

void NoticeLog(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::lock_guard<std::mutex> g(g_noticeLock);
  if (g_noticeState == kNoticeClosed) return;
  if (g_noticeState == kNoticeOpen && !LoggingOn()) {
    if (!HBX2::LogCreate()) return;
    HBX2::LogSetKeepDays(kLogKeepDays);
    HBX2::LogEnable(true);
    g_noticeState = kNoticeOwnLogger;
  }
  HBX2::LogWrite(NoticeLogName().c_str(), line);
}

bool LoggingOn() { return g_logOn.load(std::memory_order_acquire); }

void WriteLog(const std::string& text, const std::string& logName) {
  if (!LoggingOn()) return;
  HBX2::LogWrite(logName.c_str(), text);
}

void DebugLog(const char* format, ...) {
  if (!LoggingOn()) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  HBX2::LogWrite(DebugLogName().c_str(), line);
}

void RegisterThreadName(const char* name) {
  if (!LoggingOn()) return;
  WriteLog("ThreadID =" + std::to_string(HBX2::Platform::CurrentThreadId()) + " NickName =" + name, kThreadLogName);
}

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
  {
    std::lock_guard<std::mutex> g(g_noticeLock);
    g_noticeState = kNoticeOpen;
  }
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
  if (RenderStartup(hardwareWanted) < 0) return false;
  return true;
}

void CVXAContext::ReadConfig() {
  CPictureCap::Reset();
  if (!HBX2::Platform::IsFile(iniPath)) return;
  ConfigValues values;
  if (ini_parse(iniPath.c_str(), OnIniValue, &values) < 0) return;
  if (values.enableLog == "1") {
    HBX2::LogCreate();
    HBX2::LogSetKeepDays(kLogKeepDays);
    HBX2::LogEnable(true);
    loggingOn = true;
    g_logOn.store(true, std::memory_order_release);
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
  amrNbInit = reinterpret_cast<AmrInitFn>(amrNbModule.Symbol("Decoder_Interface_init"));
  amrNbExit = reinterpret_cast<AmrExitFn>(amrNbModule.Symbol("Decoder_Interface_exit"));
  amrNbDecode = reinterpret_cast<AmrDecodeFn>(amrNbModule.Symbol("Decoder_Interface_Decode"));
  amrWbInit = reinterpret_cast<AmrInitFn>(amrWbModule.Symbol("D_IF_init"));
  amrWbExit = reinterpret_cast<AmrExitFn>(amrWbModule.Symbol("D_IF_exit"));
  amrWbDecode = reinterpret_cast<AmrDecodeFn>(amrWbModule.Symbol("D_IF_decode"));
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
  bool ownNoticeLogger;
  {
    std::lock_guard<std::mutex> g(g_noticeLock);
    ownNoticeLogger = g_noticeState == kNoticeOwnLogger;
    g_noticeState = kNoticeClosed;
  }
  // Its last lines are written by the logger's stop.
  if (ownNoticeLogger) HBX2::LogDestroy();
  amrNbInit = amrWbInit = nullptr;
  amrNbExit = amrWbExit = nullptr;
  amrNbDecode = amrWbDecode = nullptr;
  amrNbModule.Close();
  amrWbModule.Close();
  if (loggingOn) {
    g_logOn.store(false, std::memory_order_release);
    HBX2::LogDestroy();
    loggingOn = false;
  }
}

}  // namespace VXA
