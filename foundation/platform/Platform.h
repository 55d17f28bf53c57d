// The Linux layer under the foundation: the operating-system services that the rest of
// the code reaches through here only (tick counter, sleeping, paths, folders, local time,
// debug output, code pages, random bytes).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace HBX2 {
namespace Platform {

// 32-bit milliseconds from CLOCK_MONOTONIC; wraps after about 49.7 days.
uint32_t GetTickCount();

// Milliseconds; 0 yields the processor.
void Sleep(int ms);

// Folder (with a trailing '/') of the shared object or executable that holds `address`.
std::string ModuleFolder(const void* address);
// Keeps the shared object that holds `address` mapped until the process ends, whatever
// the host unloads later (for threads of ours that may still run its code).
void KeepMapped(const void* address);

// Folder (with a trailing '/') of the host executable (/proc/self/exe).
std::string ExeFolder();

// Creates every missing folder along `path`; true when it exists as a folder afterwards.
bool CreateFolderPath(const std::string& path);

bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);
// Creates `path` as a new, empty file; false when something exists there already or the
// file cannot be made (the check and the creation are one step).
bool CreateNewFile(const std::string& path);
// Size in bytes of a regular file; -1 when there is none.
long long FileSize(const std::string& path);
bool RemoveFile(const std::string& path);

// Birth (creation) time of a file or folder, where the file system records it (statx);
// false otherwise. Symbolic links are not followed.
bool FileBirthTime(const std::string& path, std::time_t* out);
// Last modification time; false when the path cannot be read. Links are not followed.
bool FileModifyTime(const std::string& path, std::time_t* out);

// Local broken-down time of `t` (thread-safe).
std::tm LocalTime(std::time_t t);

// The environment variable `name`, or "" when unset.
std::string GetEnv(const char* name);

// Debugger output: stderr when MX_DEBUG is set, nothing otherwise. A library never
// writes into its host's standard output.
void DebugOutput(const char* text);
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Tests: every DebugOutput line goes to `sink` instead (null restores the default).
void SetDebugSink(void (*sink)(const char* text));

// Code page conversion between the locale's charset and UTF-8 (identity under UTF-8
// locales). Bytes that cannot be converted are passed through unchanged.
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);

// Fills `out` with `size` random bytes from the system; false when none could be had.
bool RandomBytes(void* out, size_t size);

// $XDG_DATA_HOME, else $HOME/.local/share (no trailing '/').
std::string UserDataFolder();

}  // namespace Platform
}  // namespace HBX2
