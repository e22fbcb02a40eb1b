#include "platform/record_file.hpp"

#include <sys/types.h>

static_assert(sizeof(off_t) == 8, "record offsets need a 64-bit off_t");

namespace ko5 {

bool RecordFile::open(const std::string& path, Mode mode, int values) {
  close();
  values_ = values < 1 ? 1 : values;
  if (mode == Mode::update) {
    f_ = std::fopen(path.c_str(), "r+b");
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
  if (fseeko(f_, static_cast<off_t>((rec - 1) * len), SEEK_SET) != 0) return false;
  return std::fwrite(v, 4, static_cast<std::size_t>(values_), f_) ==
         static_cast<std::size_t>(values_);
}

}  // namespace ko5
