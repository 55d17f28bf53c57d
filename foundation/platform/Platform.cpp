/*
 * Linux forms of the platform helpers: a millisecond tick counter, sleeping, folders of the
 * executable and of loaded objects, file and folder queries, local time, environment lookups,
 * debug output, conversion between the locale's charset and UTF-8 through iconv, and kernel random
 * bytes. The functions do not depend on each other's state. The shared state is the debug sink,
 * stored atomically so any thread may set or use it, and the MX_DEBUG switch, read once.
 */
#include "foundation/platform/Platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <errno.h>
#include <iconv.h>
#include <limits.h>
#include <langinfo.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace HBX2 {
namespace Platform {

uint32_t GetTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic time in ms cut to 32 bits: the value wraps every 2^32 ms (about 49.7 days), so
  // callers compare ticks only by unsigned difference.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void Sleep(int ms) {
  // Zero or a negative time gives up the rest of the time slice instead of sleeping.
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

static std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // Keeps the trailing slash: "/opt/app/lib.so" gives "/opt/app/", a bare "lib.so" gives "./".
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

std::string ModuleFolder(const void* address) {
  Dl_info info;
  // An address outside any loaded object falls back to the executable's folder; realpath failing
  // falls back to the loader's name unresolved.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return ExeFolder();
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return FolderOf(info.dli_fname);
  return FolderOf(resolved);
}

void KeepMapped(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return;
  // A reference that is never given back, on an object that can no longer be unmapped.
  (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

std::string ExeFolder() {
  char buf[PATH_MAX];
  // readlink does not terminate the text, so one byte is kept free for the terminator.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "./";
  buf[n] = '\0';
  return FolderOf(buf);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CreateNewFile(const std::string& path) {
  // O_EXCL makes this false when the path already exists, so of several callers exactly one
  // creates it.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

long long FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool FileBirthTime(const std::string& path, std::time_t* out) {
  struct statx stx;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0) return false;
  // Birth time needs statx and filesystem support; a reply without STATX_BTIME in its mask counts
  // as failure. Like lstat below, a symbolic link reports its own time.
  if ((stx.stx_mask & STATX_BTIME) == 0) return false;
  *out = static_cast<std::time_t>(stx.stx_btime.tv_sec);
  return true;
}

bool FileModifyTime(const std::string& path, std::time_t* out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  *out = st.st_mtime;
  return true;
}

bool CreateFolderPath(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  partial.reserve(path.size());
  // Creates each prefix ending at a slash, then the whole path: "/a/b" skips "/", creates "/a/",
  // then "/a/b". EEXIST is accepted at each step, and the final IsFolder rejects a file standing
  // at the path.
  for (size_t i = 0; i < path.size(); ++i) {
    partial.push_back(path[i]);
    bool boundary = path[i] == '/' || i + 1 == path.size();
    if (!boundary || partial == "/") continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return IsFolder(path);
}

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

static std::atomic<void (*)(const char*)> debugSink{nullptr};

void SetDebugSink(void (*sink)(const char* text)) { debugSink.store(sink, std::memory_order_release); }

void DebugOutput(const char* text) {
  // An installed sink takes every line, and the MX_DEBUG switch is then never consulted.
  if (auto sink = debugSink.load(std::memory_order_acquire)) {
    if (text != nullptr) sink(text);
    return;
  }
  // Read once at the first call without a sink; later changes to the environment have no effect.
  static const bool enabled = std::getenv("MX_DEBUG") != nullptr;
  if (!enabled || text == nullptr) return;
  std::fputs(text, stderr);
  size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stderr);
}

void DebugPrintf(const char* format, ...) {
  // Longer output is cut to 1023 characters by vsnprintf.
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  DebugOutput(buf);
}

static bool LocaleIsUtf8() {
  const char* cs = nl_langinfo(CODESET);
  // A locale that reports no codeset is treated as UTF-8, so text passes unconverted.
  return cs == nullptr || std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0;
}

static std::string Convert(const std::string& text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  // Room for four output bytes per input byte plus slack; if even that runs out (E2BIG),
  // conversion stops and only the converted part is returned.
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* op = &out[0];
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &op, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG || outLeft == 0) break;
    // An unconvertible byte is passed through as it is.
    *op++ = *in++;
    --inLeft;
    --outLeft;
  }
  iconv_close(cd);
  // Drops the unused tail, leaving exactly the bytes written.
  out.resize(out.size() - outLeft);
  return out;
}

std::string AnsiToUtf8(const std::string& text) {
  if (text.empty() || LocaleIsUtf8()) return text;
  return Convert(text, "UTF-8", nl_langinfo(CODESET));
}

std::string Utf8ToAnsi(const std::string& text) {
  if (text.empty() || LocaleIsUtf8()) return text;
  return Convert(text, nl_langinfo(CODESET), "UTF-8");
}

bool RandomBytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // getrandom may fill fewer bytes than asked or be interrupted, so the loop continues until all
    // are filled and retries on EINTR.
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string UserDataFolder() {
  std::string xdg = GetEnv("XDG_DATA_HOME");
  if (!xdg.empty()) return xdg;
  // Without XDG_DATA_HOME and HOME the result is "/.local/share".
  return GetEnv("HOME") + "/.local/share";
}

}  // namespace Platform
}  // namespace HBX2
