/*
 * Reserves a snapshot file by creating it under a timestamp name, retrying with numeric suffixes
 * on clashes. After the capture, the file is kept only when it is non-empty.
 */
#include "client/SnapshotFile.h"

#include <cstdio>

#include "foundation/platform/Platform.h"

namespace MX {

namespace {
// Enough for every view of a video wall snapping in one second.
constexpr int kMaxSuffix = 1000;
}  // namespace

std::string ReserveSnapshotFile(const std::string& folder, std::time_t now, size_t maxPath) {
  if (!HBX2::Platform::CreateFolderPath(folder)) return std::string();
  std::tm t = HBX2::Platform::LocalTime(now);
  char stamp[32];
  // The stamp is 14 digits: four for the year and two each for month, day, hour, minute and
  // second.
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  // With n = 0 the name has no suffix; n = 1 gives "<stamp>-1.jpg", up to "-999".
  for (int n = 0; n < kMaxSuffix; ++n) {
    std::string file = folder + stamp + (n == 0 ? std::string() : "-" + std::to_string(n)) + ".jpg";
    // The length is checked before creation, so no file is left behind for an overlong path.
    if (file.size() >= maxPath) return std::string();
    if (HBX2::Platform::CreateNewFile(file)) return file;
    // A failed create where no file exists is not a clash, so no other suffix is tried.
    if (!HBX2::Platform::IsFile(file)) return std::string();  // not a name clash: give up
  }
  return std::string();
}

bool FinishSnapshotFile(const std::string& path, bool captured) {
  // A capture reported as successful but leaving an empty or unreadable file still counts as
  // failed, and the file is removed.
  if (captured && HBX2::Platform::FileSize(path) > 0) return true;
  HBX2::Platform::RemoveFile(path);
  return false;
}

}  // namespace MX
