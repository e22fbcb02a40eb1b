// Direct-access record files: fixed-length records of 4-byte reals addressed by record
// number from 1, no header, native byte order (record n starts at byte (n-1)*length; the
// offsets are 64-bit, so files beyond 2 GiB work). On a failure errno tells the reason.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace ko5 {

class RecordFile {
 public:
  // write creates or truncates; update creates when absent and keeps existing records
  enum class Mode { read, write, update };
  RecordFile() = default;
  ~RecordFile() { close(); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens path with records of `values` 4-byte reals; false when it cannot be opened.
  bool open(const std::string& path, Mode mode, int values = 1);
  // false when buffered records could not be written out or the file not closed
  bool close();
  bool is_open() const { return f_ != nullptr; }
  // Number of whole records the file holds.
  std::int64_t records() const;
  // Reads record rec into v (values reals); false when the record lies beyond the end.
  bool read(std::int64_t rec, float* v);
  bool write(std::int64_t rec, const float* v);

 private:
  std::FILE* f_ = nullptr;
  int values_ = 1;
};

}  // namespace ko5
