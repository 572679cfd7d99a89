// The download writer: what reaches the file and when, from the start or a resumed offset,
// and a file that refuses bytes.
#include "sftp/local_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

namespace bvk {
namespace {

constexpr size_t kStep = LocalFileWriter::kStep;

std::string Pattern(size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7919 + seed) >> 3);
  return bytes;
}

std::string FileContents(const std::string& path) {
  std::string contents;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return contents;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) contents.append(chunk, n);
  fclose(file);
  return contents;
}

struct Case {
  const char* name;
  size_t start;                // bytes already in the file (a resumed download)
  std::vector<size_t> writes;  // sizes, in order
};

// After each write the file holds exactly the bytes up to the last step boundary reached
// (or what it held before), and all of them after a large piece that found nothing gathered
// (it goes straight to the file); after Flush, all of them.
TEST(LocalFileWriter, FileFollowsInWholeStepsAndFlushGivesTheRest) {
  const Case cases[] = {
      {"RepliesFromTheStart", 0, std::vector<size_t>(40, 32732)},
      {"RepliesAfterAResume", 100000, std::vector<size_t>(20, 32732)},
      {"ResumeOnABoundary", kStep, {32768, 32768, 300000}},
      {"OneWriteOfSeveralSteps", 0, {3 * kStep + 5}},
      {"EmptyAndTinyWrites", 7, {0, 1, 0, kStep - 8, 1, 2}},
      {"NothingWritten", 0, {}},
      {"LargeRepliesThenSmallOnes", 0, {261120, 261120, 32732, 32732, 300000, 261120}},
      {"LargePieceBehindGatheredBytes", 0, {1000, 261120, 70000}},
  };
  std::string pattern = test::TemporaryRoot() + "/bvk-writer-XXXXXX";
  char* folder = mkdtemp(pattern.data());
  ASSERT_NE(folder, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(folder) + "/" + c.name;
    std::string expected = Pattern(c.start, 1);
    {
      FILE* file = fopen(path.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      fwrite(expected.data(), 1, expected.size(), file);
      fclose(file);
    }
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, static_cast<off_t>(c.start), SEEK_SET), static_cast<off_t>(c.start));
    LocalFileWriter writer;
    writer.Begin(fd, c.start);
    unsigned seed = 2;
    size_t onDisk = c.start;
    for (size_t n : c.writes) {
      std::string bytes = Pattern(n, seed++);
      ASSERT_TRUE(writer.Write(bytes.data(), bytes.size()));
      const bool straight = expected.size() == onDisk && n >= LocalFileWriter::kDirectMinimum;
      expected += bytes;
      onDisk = straight ? expected.size() : std::max(onDisk, expected.size() / kStep * kStep);
      ASSERT_EQ(FileContents(path), expected.substr(0, onDisk));
      EXPECT_EQ(writer.Gathered(), expected.size() - onDisk);
    }
    ASSERT_TRUE(writer.Flush());
    EXPECT_EQ(writer.Gathered(), 0u);
    EXPECT_EQ(FileContents(path), expected);
    ASSERT_TRUE(writer.Flush()) << "a second flush has nothing to do";
    close(fd);
    unlink(path.c_str());
  }
  rmdir(folder);
}

TEST(LocalFileWriter, AFullDeviceFailsTheWriteThatReachesABoundaryAndTheFlush) {
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  LocalFileWriter writer;
  writer.Begin(fd, 0);
  std::string bytes = Pattern(32732, 3);
  EXPECT_TRUE(writer.Write(bytes.data(), bytes.size())) << "gathered, not yet written";
  EXPECT_FALSE(writer.Flush());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(writer.Gathered(), 0u) << "nothing is kept back after a failure";

  writer.Begin(fd, 0);
  std::string big = Pattern(kStep + 1, 4);
  EXPECT_FALSE(writer.Write(big.data(), big.size()));
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
}

TEST(LocalFileWriter, WritesWithoutAFileFail) {
  LocalFileWriter writer;
  EXPECT_FALSE(writer.Write("x", 1));
  EXPECT_TRUE(writer.Flush());
}

}  // namespace
}  // namespace bvk
