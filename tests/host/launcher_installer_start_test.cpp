// Which "Setup.exe" the launcher starts, decided on a recording fake of its
// Windows calls: after a decode that wrote it or one that could not replace
// an older one, only the bytes that the build recorded are started, held
// until the shell call has returned.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/installer_start.h"
#include "launcher/launcher_exceptions.h"
#include "tests/host/test_support.h"

namespace {

const std::string kWork = "C:\\Temp\\Inst-Setup_Velmora2024_Win64";
const std::string kInstaller = kWork + "\\Setup.exe";

// "Setup.exe" as the build made it: more than one read of the check.
Bytes RightInstaller() {
  return MakeData(DataKind::kBinary, kInstallerReadSize + 1000);
}

// One file, "Setup.exe", as the calls find it; records every call.
class RecordingInstallerCalls final : public InstallerCalls {
 public:
  std::optional<Bytes> File;        // nullopt: missing
  std::uint32_t OpenError = 0;      // when set, the open fails with it (e.g. 32: in use)
  std::uint32_t ReadError = 0;      // when set, the first read fails with it
  std::uintptr_t ShellResult = 42;  // above 32: started
  std::uint32_t ShellError = 0;
  std::vector<std::string> Calls;
  bool Started = false;

  Handle OpenHeld(const std::string& path, std::uint32_t& error) override {
    Calls.push_back("OpenHeld " + path);
    if (OpenError != 0 || !File) {
      error = OpenError != 0 ? OpenError : 2;  // ERROR_FILE_NOT_FOUND
      return 0;
    }
    position_ = 0;
    return 7;
  }
  bool Size(Handle file, std::uint64_t& size, std::uint32_t&) override {
    Calls.push_back("Size");
    EXPECT_EQ(file, 7);
    size = File->size();
    return true;
  }
  std::int32_t Read(Handle file, std::span<std::uint8_t> buffer, std::uint32_t& error) override {
    Calls.push_back("Read");
    EXPECT_EQ(file, 7);
    if (ReadError != 0) {
      error = ReadError;
      return -1;
    }
    const std::size_t n = std::min(buffer.size(), File->size() - position_);
    std::copy_n(File->begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
    position_ += n;
    return static_cast<std::int32_t>(n);
  }
  void Close(Handle file) override {
    Calls.push_back("Close");
    EXPECT_EQ(file, 7);
  }
  void Delete(const std::string& path) override {
    Calls.push_back("Delete " + path);
    File.reset();
  }
  std::uintptr_t ShellExecuteA(const std::string& file, const std::string& directory,
                               std::uint32_t& error) override {
    Calls.push_back("ShellExecuteA " + file + " in " + directory);
    error = ShellError;
    Started = ShellResult > 32;
    return ShellResult;
  }

 private:
  std::size_t position_ = 0;
};

enum class InFolder { kRight, kForeignSameSize, kForeignOtherSize, kMissing };

struct StartCase {
  const char* Name;
  std::int32_t DecodeResult;  // what DecompressFile returned
  InFolder File;
  std::uint32_t OpenError;
  std::uint32_t ReadError;
  std::uintptr_t ShellResult;
  std::uint32_t ShellError;
  std::string ExceptionClass;  // empty: started
  std::string Message;         // "{P}" stands for the installer's path
  std::vector<std::string> Calls;
  bool FileLeft;
};

void PrintTo(const StartCase& c, std::ostream* out) {
  *out << c.Name;
}

std::string WithPath(std::string text) {
  for (std::size_t at; (at = text.find("{P}")) != std::string::npos;)
    text.replace(at, 3, kInstaller);
  return text;
}

class StartDecision : public testing::TestWithParam<StartCase> {};

TEST_P(StartDecision, StartsOnlyTheRecordedSetupExe) {
  const StartCase& c = GetParam();
  const Bytes right = RightInstaller();
  RecordingInstallerCalls calls;
  switch (c.File) {
    case InFolder::kRight:
      calls.File = right;
      break;
    case InFolder::kForeignSameSize:
      calls.File = right;
      (*calls.File)[right.size() / 2] ^= 0x01;
      break;
    case InFolder::kForeignOtherSize:
      calls.File = MakeData(DataKind::kBinary, 5000, 2);
      break;
    case InFolder::kMissing:
      break;
  }
  calls.OpenError = c.OpenError;
  calls.ReadError = c.ReadError;
  calls.ShellResult = c.ShellResult;
  calls.ShellError = c.ShellError;

  std::string raised_class, raised_message;
  try {
    const HeldInstaller installer =
        HoldRightInstaller(kInstaller, c.DecodeResult, EntryOf(right), calls);
    StartInstaller(installer, kWork, calls);
  } catch (const Exception& e) {
    raised_class = e.ClassName();
    raised_message = e.Message();
  }
  EXPECT_EQ(raised_class, c.ExceptionClass) << raised_message;
  if (!c.ExceptionClass.empty()) {
    EXPECT_EQ(raised_message, WithPath(c.Message));
  }
  std::vector<std::string> expected;
  for (const std::string& call : c.Calls) expected.push_back(WithPath(call));
  EXPECT_EQ(calls.Calls, expected);
  EXPECT_EQ(calls.Started, c.ExceptionClass.empty());
  EXPECT_EQ(calls.File.has_value(), c.FileLeft);
}

const std::vector<std::string> kReadWhole = {"OpenHeld {P}", "Size", "Read", "Read", "Read"};

std::vector<std::string> Then(std::vector<std::string> calls,
                              std::initializer_list<const char*> more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartDecision,
    testing::Values(
        // Held until the shell call has returned: Close comes after it.
        StartCase{"DecodedAndRight", 1, InFolder::kRight, 0, 0, 42, 0, "", "",
                  Then(kReadWhole,
                       {"ShellExecuteA {P} in C:\\Temp\\Inst-Setup_Velmora2024_Win64", "Close"}),
                  true},
        // An identical "Setup.exe" that a running second stage of this
        // release holds: the decode could not replace it, and it is started.
        StartCase{"DecodeFailedOnAHeldRightOne", -1, InFolder::kRight, 0, 0, 42, 0, "", "",
                  Then(kReadWhole,
                       {"ShellExecuteA {P} in C:\\Temp\\Inst-Setup_Velmora2024_Win64", "Close"}),
                  true},
        StartCase{"DecodeFailedOnAHeldForeignOne", -1, InFolder::kForeignSameSize, 0, 0, 42, 0,
                  "EDigestError",
                  "Datei {P} stammt nicht aus diesem Setup (Pr\xFC"
                  "fsumme stimmt nicht); Setup.ex_ wurde nicht entpackt",
                  Then(kReadWhole, {"Close"}), true},
        // Another size is wrong without reading a byte.
        StartCase{"DecodeFailedOnAForeignOneOfAnotherSize",
                  -1,
                  InFolder::kForeignOtherSize,
                  0,
                  0,
                  42,
                  0,
                  "EDigestError",
                  "Datei {P} stammt nicht aus diesem Setup (5000 statt " +
                      std::to_string(kInstallerReadSize + 1000) +
                      " Bytes); Setup.ex_ wurde nicht entpackt",
                  {"OpenHeld {P}", "Size", "Close"},
                  true},
        // The decode wrote something else than the build made: removed.
        StartCase{"DecodedButDamaged", 1, InFolder::kForeignSameSize, 0, 0, 42, 0, "EDigestError",
                  "Datei {P} ist besch\xE4"
                  "digt (Pr\xFC"
                  "fsumme stimmt nicht) und wurde entfernt",
                  Then(kReadWhole, {"Close", "Delete {P}"}), false},
        StartCase{"Missing",
                  -1,
                  InFolder::kMissing,
                  0,
                  0,
                  42,
                  0,
                  "EFOpenError",
                  "Kann Datei {P} nicht \xF6"
                  "ffnen (Systemfehler 2); Setup.ex_ wurde nicht entpackt",
                  {"OpenHeld {P}"},
                  false},
        // Someone holds it open for writing: it can't be held unchanged.
        StartCase{"HeldForWritingBySomeoneElse",
                  -1,
                  InFolder::kRight,
                  32,
                  0,
                  42,
                  0,
                  "EFOpenError",
                  "Kann Datei {P} nicht \xF6"
                  "ffnen (Systemfehler 32); Setup.ex_ wurde nicht entpackt",
                  {"OpenHeld {P}"},
                  true},
        StartCase{"DecodedButNotReadable",
                  1,
                  InFolder::kRight,
                  0,
                  23,
                  42,
                  0,
                  "EOSError",
                  "Kann Datei {P} nicht lesen (Systemfehler 23)",
                  {"OpenHeld {P}", "Size", "Read", "Close"},
                  true},
        // The start fails: reported with the system's error code ...
        StartCase{"StartFails", 1, InFolder::kRight, 0, 0, 11, 193, "EOSError",
                  "Kann Datei {P} nicht starten (Systemfehler 193)",
                  Then(kReadWhole,
                       {"ShellExecuteA {P} in C:\\Temp\\Inst-Setup_Velmora2024_Win64", "Close"}),
                  true},
        // ... or the shell's own, where the system left none.
        StartCase{"StartFailsWithoutSystemError", 1, InFolder::kRight, 0, 0, 31, 0, "EOSError",
                  "Kann Datei {P} nicht starten (Systemfehler 31)",
                  Then(kReadWhole,
                       {"ShellExecuteA {P} in C:\\Temp\\Inst-Setup_Velmora2024_Win64", "Close"}),
                  true},
        StartCase{"ShellResult32IsAFailure", 1, InFolder::kRight, 0, 0, 32, 0, "EOSError",
                  "Kann Datei {P} nicht starten (Systemfehler 32)",
                  Then(kReadWhole,
                       {"ShellExecuteA {P} in C:\\Temp\\Inst-Setup_Velmora2024_Win64", "Close"}),
                  true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
