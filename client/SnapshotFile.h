// Snapshot files of the views: named by the local time to the second, in a folder that is
// created when missing. Two snapshots of the same second never share a file: the name is
// reserved by creating the file, and a name already taken gets "-1", "-2", ... before
// ".jpg". A snapshot counts only when a non-empty file is left at its path.
#pragma once

#include <ctime>
#include <string>

namespace MX {

// Longest snapshot path a host buffer takes (bytes, folder and file name).
constexpr size_t kMaxSnapshotPath = 260;

// Reserves a new file "<folder><yyyymmddhhmmss>[-n].jpg" for the time `now`; its path, or
// "" when the folder cannot be made, the path would reach `maxPath` bytes, or no name is
// free. `folder` ends with '/'.
std::string ReserveSnapshotFile(const std::string& folder, std::time_t now, size_t maxPath);

// After the capture into a reserved file: true when it succeeded and left a non-empty
// file; otherwise the file is removed and the result is false.
bool FinishSnapshotFile(const std::string& path, bool captured);

}  // namespace MX
