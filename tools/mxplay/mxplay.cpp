// mxplay: a small host program of the SDK. It opens a grid of X11 windows, starts a live
// view of each channel named on the command line, prints every host message as one JSON
// line on stdout, and can leave a snapshot and a PNG screenshot of its windows.
//
//   mxplay --server HOST:PORT [--grid CxR] [--cell WxH] [--seconds N] [--stagger MS]
//          [--stats] [--picture-log FILE] [--snapshot-dir DIR] [--screenshot FILE.png]
//          [--vod DEVICE/INDEX [--vod-speed CODE]] [--hidden N --show-after S] CHANNEL...
//
// --vod plays the first recording of a channel (found with a record search) in the next
// window of the grid. Keys in that window: space pauses and resumes, Left and Right seek
// 10 % back and forth, + and - step through the speed codes (5 to 8, 7 is normal play),
// s takes a snapshot. --vod-speed sends a speed code once the recording plays.
// CHANNEL is a platform channel id (asked by channel id, "playMode" 1) or
// DEVICE/INDEX (asked by device id and channel index, "playMode" 0).
// --stagger starts each window MS after the previous one. --stats counts the decoded
// pictures of each window (picture callback) and prints, at the end, one JSON line per
// window on stderr: {"window":i,"xid":X,"channel":...,"playMonoMs":T,"firstPictureMs":...,
// "pictures":n}, where playMonoMs is the CLOCK_MONOTONIC time (ms) of its mx_rtv_play and
// firstPictureMs the time from there to the first decoded picture (-1: none).
// --picture-log (with --stats) writes one line per decoded picture, "WINDOW MONO_US HASH":
// its CLOCK_MONOTONIC time and a hash of 256 luma samples (PictureHash), by which the
// live benchmark finds which frame it was.
// --hidden N leaves the windows of the last N channels unmapped (a page nobody sees) and
// --show-after S maps them all at once S seconds after the start; the stats line of each
// gets "mappedMonoMs", the CLOCK_MONOTONIC time (ms) of that map (-1: never mapped).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <json/json.h>
#include <png.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mx_video.h"

namespace {

std::mutex gOutLock;
std::atomic<bool> gQuit{false};

using SteadyClock = std::chrono::steady_clock;

// One decoded picture: when it reached the callback and which picture it was.
struct PictureRecord {
  long long monoUs;
  uint64_t hash;
};

// Per-window picture statistics, written by the player's decoding thread.
struct WindowStats {
  SteadyClock::time_point started;
  std::atomic<long long> firstPictureUs{-1};
  std::atomic<int> pictures{0};
  std::vector<PictureRecord> records;  // sized before the views start; never grows
  double mappedMonoMs = -1;  // main thread only
};
constexpr int kMaxWindows = 64;
WindowStats gStats[kMaxWindows];
std::atomic<bool> gRecordPictures{false};

// FNV-1a over 256 luma samples spread evenly over the width x height luma plane (rows
// packed); the live benchmark's reference decode hashes the same samples.
uint64_t PictureHash(const unsigned char* luma, size_t lumaBytes) {
  uint64_t h = 1469598103934665603ull;
  for (size_t k = 0; k < 256; ++k) {
    h ^= luma[k * (lumaBytes / 256)];
    h *= 1099511628211ull;
  }
  return h;
}

void OnPicture(int user, unsigned char* yuv, int size, int zero) {
  if (user < 0 || user >= kMaxWindows) return;
  WindowStats& s = gStats[user];
  SteadyClock::time_point now = SteadyClock::now();
  int n = s.pictures.fetch_add(1);
  if (n == 0) {
    s.firstPictureUs = std::chrono::duration_cast<std::chrono::microseconds>(now - s.started).count();
  }
  if (gRecordPictures.load(std::memory_order_relaxed) && static_cast<size_t>(n) < s.records.size() && size >= 6) {
    long long us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    s.records[static_cast<size_t>(n)] = {us, PictureHash(yuv, static_cast<size_t>(size) / 3 * 2)};
  }
}

// The first answer of the record search and the latest playback position.
std::string gRecordAnswer;           // guarded by gOutLock
std::atomic<int> gVodPosition{0};    // thousandths

void OnMessage(const char* text, int length, int user) {
  std::string message(text, static_cast<size_t>(length));
  std::lock_guard<std::mutex> g(gOutLock);
  if (message.find("\"/kbox/video/retrieverecord.htm\"") != std::string::npos && gRecordAnswer.empty())
    gRecordAnswer = message;
  Json::Value m;
  if (message.find("vodplayposition") != std::string::npos && Json::Reader().parse(message, m))
    gVodPosition = m["fPosition"].asInt();
  std::fwrite(text, 1, static_cast<size_t>(length), stdout);
  if (message.empty() || message.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

void OnSignal(int) { gQuit = true; }

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  int cols = 2, rows = 2;
  int cellW = 640, cellH = 360;
  double seconds = 10;
  int staggerMs = 0;
  bool stats = false;
  std::string pictureLog;
  std::string snapshotDir;
  std::string screenshot;
  std::string vod;  // DEVICE/INDEX of the recording's channel
  int vodSpeed = 0;  // speed code sent once the recording plays; 0: none
  int hidden = 0;  // the last `hidden` windows start unmapped
  double showAfter = -1;  // seconds; maps them then
  std::vector<std::string> channels;
};

const char kHelp[] =
    "usage: mxplay --server HOST:PORT [options] CHANNEL...\n"
    "Shows live video of each CHANNEL in a grid of X11 windows and prints every host\n"
    "message of the SDK as one JSON line on stdout; the live views' messages carry the\n"
    "taskId mxplay-live-N (N the window, from 1), the recording's mxplay-vod.\n"
    "\n"
    "  CHANNEL              a platform channel id, or DEVICE/INDEX (device id and channel index)\n"
    "  --server HOST:PORT   the platform server (required)\n"
    "  --grid CxR           columns and rows of windows (default 2x2)\n"
    "  --cell WxH           size of each window (default 640x360)\n"
    "  --seconds N          how long to play (default 10)\n"
    "  --stagger MS         start each window MS after the previous one\n"
    "  --stats              print decoded-picture counts per window on stderr at the end\n"
    "  --picture-log FILE   with --stats: one line per picture, WINDOW MONO_US LUMA_HASH\n"
    "  --snapshot-dir DIR   take a snapshot of the first channel into DIR at the end\n"
    "  --screenshot FILE    write the grid as a PNG at the end\n"
    "  --vod DEVICE/INDEX   play the channel's first recording in the next window; keys there:\n"
    "                       space pause/resume, Left/Right seek 10 %, +/- speed code, s snapshot\n"
    "  --vod-speed CODE     send this speed code (5 to 8, 7 normal) once the recording plays\n"
    "  --hidden N           leave the windows of the last N channels unmapped\n"
    "  --show-after S       map those windows S seconds after the start\n"
    "  --help               this text\n"
    "\n"
    "Environment: DISPLAY (the X server), MX_LOG_DIR (the libraries' log folder), MX_DEBUG.\n"
    "Exit status: 0 done, 1 no display or no client instance, 2 bad arguments.\n";

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr, "mxplay: %s\n%s", why, kHelp);
  std::exit(2);
}

bool ParsePair(const char* text, char sep, int* a, int* b) {
  return std::sscanf(text, sep == 'x' ? "%dx%d" : "%d:%d", a, b) == 2 && *a > 0 && *b > 0;
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) Usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (a == "--server") {
      std::string s = next();
      size_t colon = s.rfind(':');
      if (colon == std::string::npos) Usage("--server wants HOST:PORT");
      o.host = s.substr(0, colon);
      o.port = std::atoi(s.c_str() + colon + 1);
    } else if (a == "--grid") {
      if (!ParsePair(next(), 'x', &o.cols, &o.rows)) Usage("--grid wants CxR");
    } else if (a == "--cell") {
      if (!ParsePair(next(), 'x', &o.cellW, &o.cellH)) Usage("--cell wants WxH");
    } else if (a == "--seconds") {
      o.seconds = std::atof(next());
    } else if (a == "--stagger") {
      o.staggerMs = std::atoi(next());
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--picture-log") {
      o.pictureLog = next();
      o.stats = true;
    } else if (a == "--snapshot-dir") {
      o.snapshotDir = next();
    } else if (a == "--screenshot") {
      o.screenshot = next();
    } else if (a == "--vod-speed") {
      o.vodSpeed = std::atoi(next());
    } else if (a == "--hidden") {
      o.hidden = std::atoi(next());
    } else if (a == "--show-after") {
      o.showAfter = std::atof(next());
    } else if (a == "--vod") {
      o.vod = next();
      if (o.vod.find('/') == std::string::npos) Usage("--vod wants DEVICE/INDEX");
    } else if (!a.empty() && a[0] == '-') {
      Usage(("unknown option " + a).c_str());
    } else {
      o.channels.push_back(a);
    }
  }
  if (o.port <= 0) Usage("--server is required");
  if (o.channels.empty() && o.vod.empty()) Usage("name at least one channel or --vod");
  return o;
}

std::string JsonEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out.push_back(c);
  }
  return out;
}

// The live request of window `number` (from 1): its messages carry "mxplay-live-<number>".
std::string LiveRequest(const std::string& channel, unsigned long window, size_t number) {
  char buf[512];
  size_t slash = channel.find('/');
  if (slash == std::string::npos) {
    std::snprintf(buf, sizeof(buf),
                  "{\"taskId\":\"mxplay-live-%zu\",\"streamCode\":0,\"channelId\":\"%s\",\"hostid\":\"\","
                  "\"channelIndex\":0,\"hWnd\":%lu,\"playMode\":1}",
                  number, JsonEscape(channel).c_str(), window);
  } else {
    std::snprintf(buf, sizeof(buf),
                  "{\"taskId\":\"mxplay-live-%zu\",\"streamCode\":0,\"channelId\":\"\",\"hostid\":\"%s\","
                  "\"channelIndex\":%d,\"hWnd\":%lu,\"playMode\":0}",
                  number, JsonEscape(channel.substr(0, slash)).c_str(), std::atoi(channel.c_str() + slash + 1),
                  window);
  }
  return buf;
}

// The first recording of DEVICE/INDEX: a record search, answered through the callback.
// Null when none came within 10 s.
Json::Value FirstRecording(int session, const std::string& channel) {
  size_t slash = channel.find('/');
  Json::Value request(Json::objectValue);
  request["taskId"] = "mxplay-search";
  request["hostId"] = channel.substr(0, slash);
  request["channelIndex"] = std::atoi(channel.c_str() + slash + 1);
  request["fileLocation"] = 0;
  request["startTime"] = "";
  request["endTime"] = "";
  std::string text = Json::FastWriter().write(request);
  if (mx_file_search(session, text.c_str()) <= 0) return Json::Value();
  for (int i = 0; i < 1000 && !gQuit; ++i) {
    {
      std::lock_guard<std::mutex> g(gOutLock);
      Json::Value answer;
      if (!gRecordAnswer.empty() && Json::Reader().parse(gRecordAnswer, answer))
        return answer["params"]["data"][0];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Json::Value();
}

std::string VodRequest(const std::string& channel, const Json::Value& recording, unsigned long window) {
  size_t slash = channel.find('/');
  Json::Value request(Json::objectValue);
  request["taskId"] = "mxplay-vod";
  request["channelId"] = "";
  request["hostId"] = channel.substr(0, slash);
  request["channelIndex"] = std::atoi(channel.c_str() + slash + 1);
  request["hWnd"] = static_cast<Json::UInt64>(window);
  request["data"].append(recording);
  return Json::FastWriter().write(request);
}

// The recording window's keys; false for keys it does not use.
bool HandleVodKey(int task, KeySym key, bool& paused, int& speed) {
  constexpr int kSlowest = 5, kFastest = 8;
  int r = 0;
  const char* what = nullptr;
  if (key == XK_space) {
    paused = !paused;
    r = paused ? mx_vod_pause(task) : mx_vod_resume(task);
    what = paused ? "pause" : "resume";
  } else if (key == XK_Left || key == XK_Right) {
    int to = std::max(0, std::min(1000, gVodPosition.load() + (key == XK_Left ? -100 : 100)));
    r = mx_vod_setposition(task, to);
    what = "seek";
  } else if (key == XK_plus || key == XK_KP_Add || key == XK_minus || key == XK_KP_Subtract) {
    speed = std::max(kSlowest, std::min(kFastest, speed + (key == XK_plus || key == XK_KP_Add ? 1 : -1)));
    r = mx_vod_setspeed(task, speed);
    what = "speed";
  } else if (key == XK_s) {
    char path[MX_SNAPSHOT_PATH_SIZE] = {0};
    r = mx_vod_snaphost(task, path);
    std::fprintf(stderr, "mxplay: recording snapshot %s (%d)\n", r == 1 ? path : "failed", r);
    return true;
  } else {
    return false;
  }
  std::fprintf(stderr, "mxplay: %s (speed code %d, position %d) = %d\n", what, speed, gVodPosition.load(), r);
  return true;
}

// Reads every window back and writes the grid as one RGB PNG.
bool WriteScreenshot(Display* dpy, const std::vector<Window>& windows, const Options& o) {
  int W = o.cols * o.cellW, H = o.rows * o.cellH;
  std::vector<unsigned char> rgb(static_cast<size_t>(W) * H * 3, 0);
  for (size_t i = 0; i < windows.size(); ++i) {
    XImage* img = XGetImage(dpy, windows[i], 0, 0, o.cellW, o.cellH, AllPlanes, ZPixmap);
    if (img == nullptr) continue;
    int ox = static_cast<int>(i % o.cols) * o.cellW, oy = static_cast<int>(i / o.cols) * o.cellH;
    for (int y = 0; y < o.cellH; ++y) {
      for (int x = 0; x < o.cellW; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        unsigned char* d = &rgb[(static_cast<size_t>(oy + y) * W + ox + x) * 3];
        d[0] = static_cast<unsigned char>((p & img->red_mask) >> __builtin_ctzl(img->red_mask));
        d[1] = static_cast<unsigned char>((p & img->green_mask) >> __builtin_ctzl(img->green_mask));
        d[2] = static_cast<unsigned char>((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
      }
    }
    XDestroyImage(img);
  }
  FILE* f = std::fopen(o.screenshot.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < H; ++y) png_write_row(png, &rgb[static_cast<size_t>(y) * W * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

// One window per grid cell used: the live channels', then the recording's (the last).
std::vector<Window> CreateWindows(Display* dpy, const Options& o, size_t liveCount) {
  int screen = DefaultScreen(dpy);
  Window root = RootWindow(dpy, screen);
  std::vector<Window> windows;
  for (size_t i = 0; i < liveCount + (o.vod.empty() ? 0 : 1); ++i) {
    int x = static_cast<int>(i % o.cols) * o.cellW, y = static_cast<int>(i / o.cols) * o.cellH;
    Window w = XCreateSimpleWindow(dpy, root, x, y, o.cellW, o.cellH, 0, BlackPixel(dpy, screen),
                                   BlackPixel(dpy, screen));
    XStoreName(dpy, w, i < liveCount ? o.channels[i].c_str() : ("recording " + o.vod).c_str());
    XSelectInput(dpy, w, KeyPressMask);
    if (i + static_cast<size_t>(o.hidden) < liveCount || i >= liveCount) XMapWindow(dpy, w);
    windows.push_back(w);
  }
  XSync(dpy, False);
  return windows;
}

// One JSON line per live window on stderr: when it was asked for, its first picture and
// how many pictures came.
void PrintStats(const Options& o, const std::vector<Window>& windows, size_t taskCount) {
  for (size_t i = 0; i < taskCount && i < static_cast<size_t>(kMaxWindows); ++i) {
    long long us = gStats[i].firstPictureUs.load();
    double playMs = std::chrono::duration<double, std::milli>(gStats[i].started.time_since_epoch()).count();
    std::fprintf(stderr,
                 "{\"window\":%zu,\"xid\":%lu,\"channel\":\"%s\",\"playMonoMs\":%.1f,\"firstPictureMs\":%.1f,"
                 "\"pictures\":%d,\"mappedMonoMs\":%.1f}\n",
                 i, windows[i], JsonEscape(o.channels[i]).c_str(), playMs, us < 0 ? -1.0 : us / 1000.0,
                 gStats[i].pictures.load(), gStats[i].mappedMonoMs);
  }
}

// "window monoUs hash" per recorded picture; once no picture callback runs any more.
void WritePictureLog(const std::string& path, size_t taskCount) {
  FILE* f = std::fopen(path.c_str(), "w");
  for (size_t i = 0; f != nullptr && i < taskCount && i < static_cast<size_t>(kMaxWindows); ++i) {
    size_t n = std::min(static_cast<size_t>(gStats[i].pictures.load()), gStats[i].records.size());
    for (size_t k = 0; k < n; ++k)
      std::fprintf(f, "%zu %lld %016llx\n", i, gStats[i].records[k].monoUs,
                   static_cast<unsigned long long>(gStats[i].records[k].hash));
  }
  if (f == nullptr || std::fclose(f) != 0) std::fprintf(stderr, "mxplay: cannot write %s\n", path.c_str());
}
}  // namespace

int main(int argc, char** argv) {
  Options o = ParseArgs(argc, argv);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  XInitThreads();
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "mxplay: cannot open the X display\n");
    return 1;
  }
  const size_t cells = static_cast<size_t>(o.cols * o.rows);
  size_t count = std::min(o.channels.size(), o.vod.empty() ? cells : cells - 1);
  std::vector<Window> windows = CreateWindows(dpy, o, count);

  int session = mx_create(o.host.c_str(), o.port, "mxplay", "");
  if (session == -1) {
    std::fprintf(stderr, "mxplay: mx_create failed\n");
    return 1;
  }
  mx_msg_callback(session, OnMessage, 0);
  if (!o.snapshotDir.empty()) mx_setpath(session, o.snapshotDir.c_str());

  if (!o.pictureLog.empty()) {
    size_t perWindow = static_cast<size_t>((o.seconds + 5) * 30 + o.staggerMs * count / 1000.0 * 30);
    for (size_t i = 0; i < count && i < static_cast<size_t>(kMaxWindows); ++i) gStats[i].records.resize(perWindow);
    gRecordPictures = true;
  }

  std::vector<int> tasks;
  std::vector<bool> callbackSet;
  int vodTask = -1;
  bool vodPaused = false;
  int vodSpeed = 7;
  // Waits on the X connection, so that this host adds no wake-ups of its own to what the
  // SDK does; looks every millisecond only while a picture callback is still to be set.
  auto pump = [&](SteadyClock::time_point until) {
    while (!gQuit) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == KeyPress && vodTask > 0 && ev.xkey.window == windows.back())
          HandleVodKey(vodTask, XLookupKeysym(&ev.xkey, 0), vodPaused, vodSpeed);
      }
      // The first position message says the recording plays.
      if (o.vodSpeed > 0 && vodTask > 0 && gVodPosition.load() > 0) {
        vodSpeed = o.vodSpeed;
        std::fprintf(stderr, "mxplay: speed code %d = %d\n", vodSpeed, mx_vod_setspeed(vodTask, vodSpeed));
        o.vodSpeed = 0;
      }
      // The picture callback can be set once the view runs (after its size message).
      bool pending = false;
      for (size_t i = 0; o.stats && i < tasks.size(); ++i) {
        if (!callbackSet[i] && tasks[i] > 0 &&
            mx_rtv_yuvcallback(tasks[i], reinterpret_cast<void*>(&OnPicture), 0, static_cast<int>(i)) == 1) {
          callbackSet[i] = true;
        }
        pending = pending || !callbackSet[i];
      }
      long long left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
      if (left <= 0) break;
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      poll(&p, 1, static_cast<int>(pending ? std::min(left, 1ll) : std::min(left, 500ll)));
    }
  };
  if (!o.vod.empty()) {
    Json::Value recording = FirstRecording(session, o.vod);
    if (recording.isNull()) {
      std::fprintf(stderr, "mxplay: no recording found for %s\n", o.vod.c_str());
    } else {
      std::string req = VodRequest(o.vod, recording, windows.back());
      vodTask = mx_vod_play(session, req.c_str());
      if (vodTask <= 0) std::fprintf(stderr, "mxplay: mx_vod_play(%s) = %d\n", req.c_str(), vodTask);
    }
  }
  for (size_t i = 0; i < count && !gQuit; ++i) {
    if (i > 0 && o.staggerMs > 0) pump(SteadyClock::now() + std::chrono::milliseconds(o.staggerMs));
    std::string req = LiveRequest(o.channels[i], windows[i], i + 1);
    if (i < static_cast<size_t>(kMaxWindows)) gStats[i].started = SteadyClock::now();
    int task = mx_rtv_play(session, req.c_str());
    if (task == -1 || task == -2) std::fprintf(stderr, "mxplay: mx_rtv_play(%s) = %d\n", req.c_str(), task);
    tasks.push_back(task);
    callbackSet.push_back(i >= static_cast<size_t>(kMaxWindows));
  }
  const SteadyClock::time_point end = SteadyClock::now() + std::chrono::milliseconds(static_cast<long>(o.seconds * 1000));
  if (o.hidden > 0 && o.showAfter >= 0) {
    pump(std::min(end, SteadyClock::now() + std::chrono::milliseconds(static_cast<long>(o.showAfter * 1000))));
    const double now = std::chrono::duration<double, std::milli>(SteadyClock::now().time_since_epoch()).count();
    for (size_t i = count - std::min(count, static_cast<size_t>(o.hidden)); i < count; ++i) {
      XMapWindow(dpy, windows[i]);
      if (i < static_cast<size_t>(kMaxWindows)) gStats[i].mappedMonoMs = now;
    }
    XFlush(dpy);
  }
  pump(end);

  if (!o.snapshotDir.empty() && !tasks.empty()) {
    char path[4096] = {0};
    int r = mx_rtv_snaphost(tasks[0], path);
    std::fprintf(stderr, "mxplay: snapshot %s (%d)\n", r == 1 ? path : "failed", r);
  }
  if (!o.screenshot.empty()) {
    bool ok = WriteScreenshot(dpy, windows, o);
    std::fprintf(stderr, "mxplay: screenshot %s%s\n", o.screenshot.c_str(), ok ? "" : " failed");
  }
  if (o.stats) PrintStats(o, windows, tasks.size());
  for (int t : tasks) mx_rtv_stop(t);
  if (vodTask > 0) mx_vod_stop(vodTask);
  mx_destory(session);
  // After the session is gone no picture callback runs any more.
  if (!o.pictureLog.empty()) {
    gRecordPictures = false;
    WritePictureLog(o.pictureLog, tasks.size());
  }
  XCloseDisplay(dpy);
  return 0;
}
