#include "platform/record_file.hpp"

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

void RecordFile::close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
}

std::int64_t RecordFile::records() const {
  if (!f_) return 0;
  const long here = std::ftell(f_);
  std::fseek(f_, 0, SEEK_END);
  const std::int64_t bytes = std::ftell(f_);
  std::fseek(f_, here, SEEK_SET);
  return bytes / (4 * static_cast<std::int64_t>(values_));
}

bool RecordFile::read(std::int64_t rec, float* v) {
  if (!f_ || rec < 1) return false;
  const std::int64_t len = 4 * static_cast<std::int64_t>(values_);
  if (std::fseek(f_, static_cast<long>((rec - 1) * len), SEEK_SET) != 0) return false;
  return std::fread(v, 4, static_cast<std::size_t>(values_), f_) ==
         static_cast<std::size_t>(values_);
}

bool RecordFile::write(std::int64_t rec, const float* v) {
  if (!f_ || rec < 1) return false;
  const std::int64_t len = 4 * static_cast<std::int64_t>(values_);
  if (std::fseek(f_, static_cast<long>((rec - 1) * len), SEEK_SET) != 0) return false;
  return std::fwrite(v, 4, static_cast<std::size_t>(values_), f_) ==
         static_cast<std::size_t>(values_);
}

}  // namespace ko5
