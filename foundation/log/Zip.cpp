/*
 * Compresses a file into gzip format with zlib deflate, in 16 KiB pieces. Compress reads a piece,
 * feeds it to deflate and drains every full output buffer through WriteAll; end of input switches
 * to Z_FINISH for the last pass. GzipFile wraps this with a ".part" file that is fsynced, closed
 * and renamed onto the target, and unlinked on any failure.
 */
#include "foundation/log/Zip.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

namespace HBX2 {

namespace {

// windowBits 15 plus 16: a gzip header and trailer instead of a zlib one.
constexpr int kGzipWindowBits = 15 + 16;
// zlib's usual memory level.
constexpr int kMemLevel = 8;

// write may accept fewer bytes than asked, so the loop advances past what was written; EINTR
// retries the same write.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Compress(int in, int out, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  unsigned char src[CZip::kPieceBytes];
  unsigned char dst[CZip::kPieceBytes];
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    ssize_t n = read(in, src, sizeof(src));
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // read returning 0 marks end of file: that piece is empty and Z_FINISH makes deflate emit the
    // rest and the gzip trailer, which also ends the outer loop.
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = src;
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = dst;
      zs.avail_out = sizeof(dst);
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      if (!WriteAll(out, dst, sizeof(dst) - zs.avail_out)) {
        ok = false;
        break;
      }
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return ok;
}

}  // namespace

bool CZip::GzipFile(const std::string& source, const std::string& target, int level) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string part = target + ".part";
  int out = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = Compress(in, out, level);
  close(in);
  // The data reaches the disk before the rename makes the archive visible under its final name.
  if (fsync(out) != 0) ok = false;
  if (close(out) != 0) ok = false;
  if (ok && rename(part.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) unlink(part.c_str());
  return ok;
}

}  // namespace HBX2
