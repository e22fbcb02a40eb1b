// Direct-access record files: fixed-length records of 4-byte reals addressed by record
// number from 1, no header, native byte order (record n starts at byte (n-1)*length; the
// offsets are 64-bit, so files beyond 2 GiB work). On a failure errno tells the reason.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

namespace ko5 {

// Sequential files of framed records: each record's data is preceded and followed by its
// byte count as a 4-byte little-endian integer. 64-bit offsets.
class SeqFile {
 public:
  enum class Mode { read, write };
  SeqFile() = default;
  ~SeqFile() { close(); }
  SeqFile(const SeqFile&) = delete;
  SeqFile& operator=(const SeqFile&) = delete;

  bool open(const std::string& path, Mode mode);
  bool close();
  bool is_open() const { return f_ != nullptr; }
  // One record of bytes bytes.
  bool write(const void* v, std::int64_t bytes);
  // The next record into v; false when its length differs from bytes or it is cut short.
  bool read(void* v, std::int64_t bytes);
  // Lengths of every record from the start; false when a marker pair disagrees or the
  // file ends inside a record (the lengths up to there are kept).
  bool scan(std::vector<std::int64_t>& lengths);

 private:
  std::FILE* f_ = nullptr;
};

}  // namespace ko5

namespace ko5 {

// Writes text as the whole of the file path, created or emptied first. nullptr when every
// byte reached the file and it closed; otherwise the step that failed ("open", "write",
// "close") with errno telling the reason.
const char* write_text_file(const std::string& path, std::string_view text);

}  // namespace ko5
