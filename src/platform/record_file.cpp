/*
 * Moves binary records through C stdio streams and writes whole text files. RecordFile turns a
 * record number into a byte offset for each transfer, so records can be visited in any order,
 * while SeqFile transfers at the current stream position and checks the length markers around the
 * data. Both hold one stream, which open replaces and close clears; transfers return false while
 * none is open.
 */
#include "platform/record_file.hpp"

#include <sys/types.h>

#include <cerrno>

static_assert(sizeof(off_t) == 8, "record offsets need a 64-bit off_t");

namespace ko5 {

bool RecordFile::open(const std::string& path, Mode mode, int values) {
  close();
  // At least 1, which keeps the divisor in records() nonzero.
  values_ = values < 1 ? 1 : values;
  if (mode == Mode::update) {
    f_ = std::fopen(path.c_str(), "r+b");
    // "r+b" does not create a missing file; trying "w+b" first would empty an existing one.
    if (!f_) f_ = std::fopen(path.c_str(), "w+b");
  } else {
    f_ = std::fopen(path.c_str(), mode == Mode::read ? "rb" : "w+b");
  }
  return f_ != nullptr;
}

bool RecordFile::close() {
  if (!f_) return true;
  const bool ok = std::fclose(f_) == 0;
  f_ = nullptr;
  return ok;
}

std::int64_t RecordFile::records() const {
  if (!f_) return 0;
  const off_t here = ftello(f_);
  fseeko(f_, 0, SEEK_END);
  const std::int64_t bytes = ftello(f_);
  fseeko(f_, here, SEEK_SET);
  // Integer division drops a partial tail: with 3 values, 30 bytes give 30 / 12 = 2.
  return bytes / (4 * static_cast<std::int64_t>(values_));
}

bool RecordFile::read(std::int64_t rec, float* v) {
  if (!f_ || rec < 1) return false;
  const std::int64_t len = 4 * static_cast<std::int64_t>(values_);
  if (fseeko(f_, static_cast<off_t>((rec - 1) * len), SEEK_SET) != 0) return false;
  return std::fread(v, 4, static_cast<std::size_t>(values_), f_) ==
         static_cast<std::size_t>(values_);
}

bool RecordFile::write(std::int64_t rec, const float* v) {
  if (!f_ || rec < 1) return false;
  const std::int64_t len = 4 * static_cast<std::int64_t>(values_);
  // With 2 values, record 3 starts at byte 16. The seek also lets a write follow a read on the
  // same stream, as stdio requires.
  if (fseeko(f_, static_cast<off_t>((rec - 1) * len), SEEK_SET) != 0) return false;
  return std::fwrite(v, 4, static_cast<std::size_t>(values_), f_) ==
         static_cast<std::size_t>(values_);
}

}  // namespace ko5

namespace ko5 {

bool SeqFile::open(const std::string& path, Mode mode) {
  close();
  f_ = std::fopen(path.c_str(), mode == Mode::read ? "rb" : "wb");
  return f_ != nullptr;
}

bool SeqFile::close() {
  if (!f_) return true;
  const bool ok = std::fclose(f_) == 0;
  f_ = nullptr;
  return ok;
}

bool SeqFile::write(const void* v, std::int64_t bytes) {
  // The marker is a signed 4-byte count, which bounds the record length.
  if (!f_ || bytes < 0 || bytes > INT32_MAX) return false;
  const std::int32_t n = static_cast<std::int32_t>(bytes);
  return std::fwrite(&n, 4, 1, f_) == 1 &&
         std::fwrite(v, 1, static_cast<std::size_t>(bytes), f_) ==
             static_cast<std::size_t>(bytes) &&
         std::fwrite(&n, 4, 1, f_) == 1;
}

bool SeqFile::read(void* v, std::int64_t bytes) {
  if (!f_) return false;
  std::int32_t n = -1, m = -1;
  if (std::fread(&n, 4, 1, f_) != 1 || n != bytes) return false;
  if (std::fread(v, 1, static_cast<std::size_t>(bytes), f_) != static_cast<std::size_t>(bytes))
    return false;
  return std::fread(&m, 4, 1, f_) == 1 && m == n;
}

bool SeqFile::scan(std::vector<std::int64_t>& lengths) {
  lengths.clear();
  if (!f_) return false;
  const off_t here = ftello(f_);
  fseeko(f_, 0, SEEK_END);
  const std::int64_t size = ftello(f_);
  std::int64_t pos = 0;
  bool ok = true;
  while (pos < size) {
    std::int32_t n = -1, m = -1;
    // A frame takes 8 bytes beyond its data: n = 12 at pos 0 puts the closing marker at 16 and the
    // next frame at 20.
    if (fseeko(f_, static_cast<off_t>(pos), SEEK_SET) != 0 || std::fread(&n, 4, 1, f_) != 1 ||
        n < 0 || pos + 8 + n > size) {
      ok = false;
      break;
    }
    if (fseeko(f_, static_cast<off_t>(pos + 4 + n), SEEK_SET) != 0 ||
        std::fread(&m, 4, 1, f_) != 1 || m != n) {
      ok = false;
      break;
    }
    lengths.push_back(n);
    pos += 8 + static_cast<std::int64_t>(n);
  }
  // Back to the saved position, so sequential reads resume where they were.
  fseeko(f_, here, SEEK_SET);
  return ok;
}

}  // namespace ko5

namespace ko5 {

const char* write_text_file(const std::string& path, std::string_view text) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "open";
  // Flushing here reports a failed buffered write as "write" rather than "close".
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) {
    // fclose may change errno, so the write's reason is kept across it.
    const int e = errno;
    std::fclose(f);
    errno = e;
    return "write";
  }
  if (std::fclose(f) != 0) return "close";
  return nullptr;
}

}  // namespace ko5
