/*
 * Runs one clean-up pass each time the thread is woken. It lists the log root and keeps only
 * entries named with exactly eight digits that are real directories. Each one is aged by its birth
 * time, or by its modification time when the birth time is unknown or the test switch is on. Those
 * at least `keep` local days old are collected in found_. Each collected folder then loses its
 * regular files through a directory descriptor and is removed. A stop request ends either loop
 * between entries.
 */
#include "foundation/log/LogDelete.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "foundation/log/Log.h"
#include "foundation/platform/Platform.h"

namespace HBX2 {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int y, int m, int d) {
  // Counting from March puts the leap day at the end of the year; e.g. 1970-01-01 gives y 1969,
  // era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Age counts local midnights crossed, not 24-hour spans: 23:50 one day and 00:10 the next are one
// day apart.
long LocalDayNumber(std::time_t t) {
  std::tm tm = Platform::LocalTime(t);
  return DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The logger creates day folders named YYYYMMDD only; nothing else below the root is
// ever touched.
bool IsDayFolderName(const char* name) {
  if (std::strlen(name) != 8) return false;
  for (int i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

CLogDelete::CLogDelete(std::string root) : CThread(true), root_(std::move(root)) {}

void CLogDelete::SetKeepDays(int days) {
  // E.g. 0, -3 or 61 all store kDefaultKeepDays (5); 60 is stored as given.
  keepDays_.store(days >= 1 && days <= kMaxKeepDays ? days : kDefaultKeepDays, std::memory_order_relaxed);
}

int CLogDelete::AgeInDays(std::time_t a, std::time_t b) {
  long diff = LocalDayNumber(a) - LocalDayNumber(b);
  return static_cast<int>(diff < 0 ? -diff : diff);
}

void CLogDelete::Run() {
  CleanupPass();
  Suspend();
}

void CLogDelete::CleanupPass() {
  found_.clear();
  const int keep = GetKeepDays();
  const std::time_t today = LogInternal::Now();
  const bool useModify = LogInternal::AgeFromModifyTime();
  DIR* dir = opendir(root_.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    // Checked before each entry so that a stop request does not wait for a whole directory
    // listing.
    if (IsStopRequested()) break;
    const char* name = e->d_name;
    // Hidden entries, "." and ".." included, are never candidates.
    if (name[0] == '.' || !IsDayFolderName(name)) continue;
    std::string path = root_ + name;
    struct stat st;
    // lstat rather than stat: a symbolic link named like a day folder is not a directory here, so
    // its target is never aged or deleted.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::time_t born = 0;
    // Birth time is tried first unless the switch is on; when it is unavailable the modification
    // time is used, and an entry with neither is skipped.
    bool known = !useModify && Platform::FileBirthTime(path, &born);
    if (!known && !Platform::FileModifyTime(path, &born)) continue;
    // E.g. with keep 30, a folder born 30 local days before today has age 30 and is collected; one
    // born 29 days before stays.
    if (AgeInDays(today, born) >= keep) found_.push_back(path);
    Platform::Sleep(0);
  }
  closedir(dir);
  for (const std::string& folder : found_) {
    if (IsStopRequested()) break;
    if (folder.size() < 2 || folder.size() >= PATH_MAX) continue;
    DeleteFolder(folder);
  }
  found_.clear();
}

void CLogDelete::DeleteFolder(const std::string& folder) {
  // O_NOFOLLOW and O_DIRECTORY refuse a link or a non-directory at the final component, and every
  // unlink below is made relative to fd, so renaming the path meanwhile cannot redirect deletions.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  bool ok = true;
  while (ok) {
    dirent* e = readdir(dir);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Sub-folders are not descended into; such a folder stays.
    if (!S_ISREG(st.st_mode)) continue;
    // A failed unlink clears ok and ends the loop, leaving the remaining files for a later pass.
    ok = unlinkat(fd, e->d_name, 0) == 0;
  }
  closedir(dir);
  // rmdir fails while anything remains (a sub-folder, a non-regular entry, an undeleted file); the
  // folder is then found again on a later pass.
  rmdir(folder.c_str());
}

}  // namespace HBX2
