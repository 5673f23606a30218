// The POSIX file seam: a regular file is held exclusively as with share mode 0
// on Windows, while a device that every process shares is not.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "tests/host/test_support.h"

namespace {

namespace fs = std::filesystem;

enum class Open { kRead, kCreate };

FileHandle OpenAs(Open how, const std::string& path) {
  return how == Open::kRead ? FileOpenRead(path) : FileCreate(path);
}

struct SeamCase {
  const char* name;
  const char* device;  // a link to this device; nullptr for a regular file
  Open first;
  Open second;
  bool second_opens;
};

void PrintTo(const SeamCase& c, std::ostream* out) { *out << c.name; }

class SecondOpen : public testing::TestWithParam<SeamCase> {};

TEST_P(SecondOpen, WhileTheFirstIsHeld) {
  const SeamCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir / "file";
  if (c.device != nullptr) {
    fs::create_symlink(c.device, path);
  } else {
    WriteFileBytes(path, Bytes{'a', 'b', 'c'});
  }
  const FileHandle first = OpenAs(c.first, path);
  ASSERT_GT(first, 0);
  const Bytes held_content = c.device == nullptr ? ReadFileBytes(path) : Bytes{};
  const FileHandle second = OpenAs(c.second, path);
  EXPECT_EQ(second > 0, c.second_opens);
  if (second > 0) FileClose(second);
  FileClose(first);
  if (c.device == nullptr) {
    // A refused open, a create among them, leaves the held file alone.
    EXPECT_EQ(ReadFileBytes(path), held_content);
    // Once closed, the file opens again.
    const FileHandle again = OpenAs(c.second, path);
    EXPECT_GT(again, 0);
    if (again > 0) FileClose(again);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondOpen,
    testing::Values(SeamCase{"FileReadThenRead", nullptr, Open::kRead, Open::kRead, false},
                    SeamCase{"FileReadThenCreate", nullptr, Open::kRead, Open::kCreate, false},
                    SeamCase{"FileCreateThenRead", nullptr, Open::kCreate, Open::kRead, false},
                    // Two runs that both write to a full disk, or both to
                    // nowhere, must not refuse each other.
                    SeamCase{"DevFullCreatedTwice", "/dev/full", Open::kCreate, Open::kCreate,
                             true},
                    SeamCase{"DevNullCreatedTwice", "/dev/null", Open::kCreate, Open::kCreate,
                             true},
                    SeamCase{"DevZeroReadTwice", "/dev/zero", Open::kRead, Open::kRead, true}),
    [](const testing::TestParamInfo<SeamCase>& info) { return info.param.name; });

}  // namespace
