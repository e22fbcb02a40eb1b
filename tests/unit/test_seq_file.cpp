/*
 * Writes records through SeqFile into a scratch file, then checks them as raw bytes and by
 * reopening the same object for reading. Both tests close the writer before anything else opens
 * the path, so that the bytes on disk are complete.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/record_file.hpp"
#include "scratch_file.hpp"

namespace ko5 {
namespace {

std::string scratch(const char* name) { return ko5::test::scratch_file(name); }

// Stream-buffer iterators keep whitespace bytes; a file that cannot be opened gives an empty
// vector.
std::vector<unsigned char> bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(SeqFile, RecordsAreFramedByTheirByteCount) {
  const std::string path = scratch("seq_frames.dat");
  SeqFile f;
  ASSERT_TRUE(f.open(path, SeqFile::Mode::write));
  const std::int32_t n = 7;
  const double d[2] = {1.5, -2.0};
  ASSERT_TRUE(f.write(&n, 4));
  ASSERT_TRUE(f.write(d, 16));
  ASSERT_TRUE(f.close());
  const std::vector<unsigned char> b = bytes_of(path);
  ASSERT_EQ(b.size(), 4u + 4 + 4 + 4 + 16 + 4);
  // little-endian markers before and after each record
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[4], 7);
  EXPECT_EQ(b[8], 4);
  // The first record takes bytes 0 to 11, so the second has its markers at 12 and 32 around 16
  // bytes of data.
  EXPECT_EQ(b[12], 16);
  EXPECT_EQ(b[32], 16);

  ASSERT_TRUE(f.open(path, SeqFile::Mode::read));
  std::vector<std::int64_t> len;
  EXPECT_TRUE(f.scan(len));
  EXPECT_EQ(len, (std::vector<std::int64_t>{4, 16}));
  std::int32_t m = 0;
  double e[2] = {0, 0};
  EXPECT_FALSE(f.read(e, 16));  // the first record has 4 bytes
  f.close();
  ASSERT_TRUE(f.open(path, SeqFile::Mode::read));
  EXPECT_TRUE(f.read(&m, 4));
  EXPECT_TRUE(f.read(e, 16));
  EXPECT_EQ(m, 7);
  EXPECT_EQ(e[1], -2.0);
  EXPECT_FALSE(f.read(&m, 4));  // past the end
}

TEST(SeqFile, ScanFindsAFileCutShort) {
  const std::string path = scratch("seq_cut.dat");
  SeqFile f;
  ASSERT_TRUE(f.open(path, SeqFile::Mode::write));
  const float v[3] = {1, 2, 3};
  ASSERT_TRUE(f.write(v, 12));
  ASSERT_TRUE(f.write(v, 12));
  ASSERT_TRUE(f.close());
  std::FILE* h = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(h, nullptr);
  // Each record takes 4 + 12 + 4 = 20 bytes; 30 keeps the first whole and leaves the second its
  // leading marker and 6 data bytes.
  ASSERT_EQ(ftruncate(fileno(h), 20 + 10), 0);
  std::fclose(h);
  ASSERT_TRUE(f.open(path, SeqFile::Mode::read));
  std::vector<std::int64_t> len;
  EXPECT_FALSE(f.scan(len));
  EXPECT_EQ(len.size(), 1u);
  float w[3];
  // The failed scan must leave the file at the first record, which is still readable.
  EXPECT_TRUE(f.read(w, 12));
  EXPECT_FALSE(f.read(w, 12));
}

}  // namespace
}  // namespace ko5
