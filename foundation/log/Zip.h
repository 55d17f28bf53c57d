// CZip: gzip compression of whole files over zlib, used by the logger thread to archive
// a log file that grew too large.
#pragma once

#include <cstddef>
#include <string>

namespace HBX2 {

class CZip {
 public:
  // Bytes read from the source per step.
  static constexpr size_t kPieceBytes = 16384;
  static constexpr int kDefaultLevel = 6;

  // Writes `target` as a gzip file of `source`. The archive is built under a temporary
  // name and renamed into place, so `target` exists only when complete. False on any
  // read, compression or write failure (no partial file is left behind).
  static bool GzipFile(const std::string& source, const std::string& target, int level = kDefaultLevel);
};

}  // namespace HBX2
