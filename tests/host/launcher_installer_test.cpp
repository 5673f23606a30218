// The second stage: "Setup.ex_" decoded from the checked resource bytes into
// "Setup.exe", which "Setup.exe" is held and started, decided on recording
// fakes of the Windows calls. After a decode that wrote it or one that could
// not replace an older one, only the bytes that the build recorded are
// started, from the very file held, which stays held until its first thread
// may run.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/payload_manifest.h"
#include "launcher/installer.h"
#include "launcher/launcher_exceptions.h"
#include "launcher/retry.h"
#include "lzh/encoder.h"
#include "recording_folder_support.h"
#include "recording_progress_support.h"
#include "tests/host/test_support.h"

namespace {

const std::string kTemp = "C:\\Temp";
const std::string kWork = "C:\\Temp\\Inst-Setup_Velmora2024_Win64";
const std::string kInstaller = kWork + "\\Setup.exe";
const std::string kPacked = kWork + "\\Setup.ex_";

// "Setup.exe" as the build made it: more than one block of the decode and
// of the check.
Bytes RightInstaller() {
  return MakeData(DataKind::kBinary, kInstallerBlockSize * 3 + 1000);
}

// The start's calls, recorded into the folder fake's list, so that one list
// shows the order of both.
class RecordingInstallerCalls final : public InstallerCalls {
 public:
  explicit RecordingInstallerCalls(std::vector<std::string>& calls) : calls_(calls) {}

  // What the next starts give (0: started), in turn; the last one stays.
  std::vector<std::uint32_t> StartErrors = {0};
  std::uint32_t ImageError = 0;
  bool ImageIsTheHeldFile = true;
  std::uint32_t ResumeError = 0;
  bool Running = false;  // its first thread was let go, and it was not ended

  StartedProcess StartSuspended(const std::wstring& application, const std::wstring& command_line,
                                const std::wstring& folder) override {
    calls_.push_back("StartSuspended " + Narrow(application) + " " + Narrow(command_line) +
                     " in " + Narrow(folder));
    const std::uint32_t error = StartErrors[std::min(starts_++, StartErrors.size() - 1)];
    if (error != 0) return StartedProcess{error, {}};
    return StartedProcess{0, UniqueProcess(kStarted, {this})};
  }
  std::uint32_t ImageIsFile(const UniqueProcess& process, const UniqueEntry&, bool& same) override {
    calls_.push_back("ImageIsFile");
    EXPECT_EQ(process.Get(), kStarted);
    same = ImageIsTheHeldFile;
    return ImageError;
  }
  std::uint32_t Resume(const UniqueProcess& process) override {
    calls_.push_back("Resume");
    EXPECT_EQ(process.Get(), kStarted);
    Running = ResumeError == 0;
    return ResumeError;
  }
  void Terminate(const UniqueProcess& process) override {
    calls_.push_back("Terminate");
    EXPECT_EQ(process.Get(), kStarted);
    Running = false;
  }
  // The short forms that the file system keeps (a path not listed has none).
  std::map<std::wstring, std::wstring> ShortForms;
  WidePath GetShortPathNameW(const std::wstring& path) override {
    calls_.push_back("GetShortPathNameW " + Narrow(path));
    const auto found = ShortForms.find(path);
    if (found == ShortForms.end()) return WidePath{2, L""};
    return WidePath{0, found->second};
  }
  void Close(ProcessHandles process) noexcept override {
    EXPECT_EQ(process, kStarted);
    calls_.push_back("Close process and thread");
  }

 private:
  static inline const ProcessHandles kStarted = {reinterpret_cast<void*>(11),
                                                 reinterpret_cast<void*>(12)};
  static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
  std::vector<std::string>& calls_;
  std::size_t starts_ = 0;
};

// The working folder, protected and held, with the calls of its making
// forgotten.
HeldFolder HeldWorkFolder(RecordingFolderCalls& fs) {
  fs.AddFolders({kTemp, kWork});
  fs.Entries[kWork].Security = ProtectedSecurity();
  HeldFolder folder = EstablishWorkFolder(kWork, fs, fs, fs, fs.Progress);
  fs.Calls.clear();
  return folder;
}

std::string WithPath(std::string text) {
  for (std::size_t at; (at = text.find("{P}")) != std::string::npos;)
    text.replace(at, 3, kInstaller);
  for (std::size_t at; (at = text.find("{W}")) != std::string::npos;) text.replace(at, 3, kWork);
  return text;
}

// ---------------------------------------------------------------------------
// Held, checked and started.

enum class InFolder { kRight, kForeignSameSize, kForeignOtherSize, kMissing };

struct StartCase {
  const char* Name;
  DecodeOutcome Decode;
  InFolder File;
  std::uint32_t OpenError;    // the hold's open fails with it
  std::uint32_t StartError;   // every start fails with it
  bool ImageIsTheHeldFile;
  std::string ExceptionClass;  // empty: started
  std::string Message;         // "{P}" stands for the installer's path
  std::vector<std::string> Calls;
  bool FileLeft;
};

void PrintTo(const StartCase& c, std::ostream* out) {
  *out << c.Name;
}

class StartDecision : public testing::TestWithParam<StartCase> {};

TEST_P(StartDecision, StartsOnlyTheRecordedSetupExe) {
  const StartCase& c = GetParam();
  const Bytes right = RightInstaller();
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  switch (c.File) {
    case InFolder::kRight:
      fs.AddFile(kInstaller, right);
      break;
    case InFolder::kForeignSameSize: {
      Bytes foreign = right;
      foreign[right.size() / 2] ^= 0x01;
      fs.AddFile(kInstaller, foreign);
      break;
    }
    case InFolder::kForeignOtherSize:
      fs.AddFile(kInstaller, MakeData(DataKind::kBinary, 5000, 2));
      break;
    case InFolder::kMissing:
      break;
  }
  if (c.OpenError != 0) fs.OpenErrors[kInstaller] = c.OpenError;
  RecordingInstallerCalls calls(fs.Calls);
  calls.StartErrors = {c.StartError};
  calls.ImageIsTheHeldFile = c.ImageIsTheHeldFile;

  std::string raised_class, raised_message;
  try {
    const HeldInstaller installer = HoldRightInstaller(folder, c.Decode, EntryOf(right));
    EXPECT_EQ(installer.Path, kInstaller);
    StartInstaller(folder, PlaceOfStart(folder, calls), installer, calls);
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
  EXPECT_EQ(fs.Calls, expected);
  EXPECT_EQ(calls.Running, c.ExceptionClass.empty());
  EXPECT_EQ(fs.Entries.count(kInstaller) == 1, c.FileLeft);
  EXPECT_EQ(fs.OpenHandles(), 1u);  // the folder alone
}

const std::vector<std::string> kReadWhole = {"OpenEntry holdfile {P}", "FinalPath {P}",
                                             "FileSize {P}",           "ReadFile {P}",
                                             "ReadFile {P}",           "ReadFile {P}",
                                             "ReadFile {P}",           "ReadFile {P}"};
// Started from the held folder's own path, which is its current folder, with
// the quoted path as its command line, as the shell does; let go only once
// its image is known to be the held file.
const std::vector<std::string> kStart = {"StartSuspended {P} \"{P}\" in {W}", "ImageIsFile"};

std::vector<std::string> Then(std::vector<std::string> calls,
                              std::initializer_list<std::vector<std::string>> more) {
  for (const auto& part : more) calls.insert(calls.end(), part.begin(), part.end());
  return calls;
}

const DecodeOutcome kDecoded{true, "", ""};
const DecodeOutcome kNotDecoded{
    false, "Kann Datei " + kInstaller + " nicht erstellen (Systemfehler 32)",
    "\n" + kInstaller + " wird von setup.exe (Prozess 7) benutzt."};
// Why the decode failed comes first, and who held the file last.
const std::string kNotDecodedText =
    "Kann Datei {P} nicht erstellen (Systemfehler 32); Setup.ex_ wurde daher nicht entpackt, und ";
const std::string kHeldByText = "\n{P} wird von setup.exe (Prozess 7) benutzt.";

INSTANTIATE_TEST_SUITE_P(
    Cases, StartDecision,
    testing::Values(
        // Held until its first thread may run: CloseEntry comes after Resume.
        StartCase{"DecodedAndRight", kDecoded, InFolder::kRight, 0, 0, true, "", "",
                  Then(kReadWhole, {kStart,
                                    {"Resume", "Close process and thread", "CloseEntry {P}"}}),
                  true},
        // An identical "Setup.exe" that a running second stage of this
        // release holds: the decode could not replace it, and it is started.
        StartCase{"DecodeFailedOnAHeldRightOne", kNotDecoded, InFolder::kRight, 0, 0, true, "", "",
                  Then(kReadWhole, {kStart,
                                    {"Resume", "Close process and thread", "CloseEntry {P}"}}),
                  true},
        StartCase{"DecodeFailedOnAHeldForeignOne", kNotDecoded, InFolder::kForeignSameSize, 0, 0,
                  true, "EDigestError",
                  kNotDecodedText +
                      "Datei {P} stammt nicht aus diesem Setup (Pr\xFC"
                      "fsumme stimmt nicht)" +
                      kHeldByText,
                  Then(kReadWhole, {{"CloseEntry {P}"}}), true},
        // Another size is wrong without reading a byte.
        StartCase{"DecodeFailedOnAForeignOneOfAnotherSize", kNotDecoded,
                  InFolder::kForeignOtherSize, 0, 0, true, "EDigestError",
                  kNotDecodedText + "Datei {P} stammt nicht aus diesem Setup (5000 statt " +
                      std::to_string(kInstallerBlockSize * 3 + 1000) + " Bytes)" + kHeldByText,
                  {"OpenEntry holdfile {P}", "FinalPath {P}", "FileSize {P}", "CloseEntry {P}"},
                  true},
        // The decode wrote something else than the build made: removed, as
        // itself.
        StartCase{"DecodedButDamaged", kDecoded, InFolder::kForeignSameSize, 0, 0, true,
                  "EDigestError",
                  "Datei {P} ist besch\xE4"
                  "digt (Pr\xFC"
                  "fsumme stimmt nicht) und wurde entfernt",
                  Then(kReadWhole, {{"CloseEntry {P}", "OpenEntry remove {P}", "FinalPath {P}",
                                     "MarkForDeletion {P}", "CloseEntry {P}"}}),
                  false},
        // The report says why there is none: the decode's own failure.
        StartCase{"Missing", kNotDecoded, InFolder::kMissing, 0, 0, true, "EFOpenError",
                  kNotDecodedText +
                      "Datei {P} kann nicht ge\xF6"
                      "ffnet werden (Systemfehler 2)" +
                      kHeldByText,
                  {"OpenEntry holdfile {P}"}, false},
        StartCase{"DeniedByItsAccessList", kNotDecoded, InFolder::kRight, 5, 0, true, "EFOpenError",
                  kNotDecodedText +
                      "Datei {P} kann nicht ge\xF6"
                      "ffnet werden (Systemfehler 5)" +
                      kHeldByText,
                  {"OpenEntry holdfile {P}"}, true},
        // The start fails: reported with the system's error code.
        StartCase{"StartFails", kDecoded, InFolder::kRight, 0, 193, true, "EOSError",
                  "Kann Datei {P} nicht starten (Systemfehler 193)",
                  Then(kReadWhole, {{"StartSuspended {P} \"{P}\" in {W}", "CloseEntry {P}"}}),
                  true},
        // The path led to another file by the time it was started: what
        // started is ended before it ran.
        StartCase{"StartedImageIsAnotherFile", kDecoded, InFolder::kRight, 0, 0, false, "EOSError",
                  "Kann Datei {P} nicht starten: das gestartete Programm ist eine andere Datei.",
                  Then(kReadWhole, {kStart,
                                    {"Terminate", "Close process and thread", "CloseEntry {P}"}}),
                  true}),
    [](const auto& info) { return std::string(info.param.Name); });

// The bound of the start's retries, and the errors it does not retry, are the
// retry rule's; one case each shows that the start goes through it.
TEST(StartInstaller, StartRefusedForAWhileIsWaitedFor) {
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  fs.AddFile(kInstaller, RightInstaller());
  RecordingInstallerCalls calls(fs.Calls);
  calls.StartErrors = {32, 32, 0};
  {
    const HeldInstaller installer = HoldRightInstaller(folder, kDecoded, EntryOf(RightInstaller()));
    fs.Calls.clear();
    StartInstaller(folder, PlaceOfStart(folder, calls), installer, calls);
  }
  const std::string start = WithPath("StartSuspended {P} \"{P}\" in {W}");
  EXPECT_EQ(fs.Calls, (std::vector<std::string>{start, "Sleep 50", start,
                                                "Sleep 100", start, "ImageIsFile", "Resume",
                                                "Close process and thread",
                                                WithPath("CloseEntry {P}")}));
  EXPECT_TRUE(calls.Running);
}

TEST(StartInstaller, ImageThatCannotBeCheckedIsEndedAndReported) {
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  fs.AddFile(kInstaller, RightInstaller());
  RecordingInstallerCalls calls(fs.Calls);
  calls.ImageError = 6;
  const HeldInstaller installer = HoldRightInstaller(folder, kDecoded, EntryOf(RightInstaller()));
  try {
    StartInstaller(folder, PlaceOfStart(folder, calls), installer, calls);
    ADD_FAILURE() << "no report";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), WithPath("Kann Datei {P} nicht starten (Systemfehler 6)"));
  }
  EXPECT_FALSE(calls.Running);
}

struct StartableCase {
  const char* Name;
  std::wstring Final;
  std::wstring Startable;
};

void PrintTo(const StartableCase& c, std::ostream* out) {
  *out << c.Name;
}

class StartablePathCase : public testing::TestWithParam<StartableCase> {};

TEST_P(StartablePathCase, DropsThePrefixWhereEveryProgramTakesThePath) {
  EXPECT_EQ(StartablePath(GetParam().Final), GetParam().Startable);
}

const std::wstring kLong = L"C:\\" + std::wstring(256, L'a');  // 259 characters

INSTANTIATE_TEST_SUITE_P(
    Launcher, StartablePathCase,
    testing::Values(
        StartableCase{"Drive", L"\\\\?\\C:\\Temp\\Setup.exe", L"C:\\Temp\\Setup.exe"},
        StartableCase{"Share", L"\\\\?\\UNC\\server\\share\\Setup.exe",
                      L"\\\\server\\share\\Setup.exe"},
        StartableCase{"LongestWithoutPrefix", L"\\\\?\\" + kLong, kLong},
        StartableCase{"TooLongKeepsItsPrefix", L"\\\\?\\" + kLong + L"b", L"\\\\?\\" + kLong + L"b"},
        StartableCase{"VolumeNameKeepsItsPrefix", L"\\\\?\\Volume{1234}\\Setup.exe",
                      L"\\\\?\\Volume{1234}\\Setup.exe"},
        StartableCase{"NoPrefix", L"C:\\Temp\\Setup.exe", L"C:\\Temp\\Setup.exe"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Where "Setup.exe" is started from, decided before anything is written: a
// working folder so deep that "Setup.exe" in it is too long a path to start
// (CreateProcess takes no more than MAX_PATH) goes through its short form
// where the file system keeps one, and is refused at once otherwise.
struct PlaceCase {
  const char* Name;
  std::size_t FolderLength;  // of the working folder's plain final path
  std::size_t ShortLength;   // of its short form; 0: none
  std::size_t StartLength;   // of the path "Setup.exe" is started from; 0: refused
};

void PrintTo(const PlaceCase& c, std::ostream* out) {
  *out << c.Name;
}

class StartPlaceCase : public testing::TestWithParam<PlaceCase> {};

// "C:\" and 'a's up to `length` characters.
std::string FolderOfLength(std::size_t length) {
  return "C:\\" + std::string(length - 3, 'a');
}
std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

TEST_P(StartPlaceCase, StartsFromAPathThatFitsOrRefusesAtOnce) {
  const PlaceCase& c = GetParam();
  RecordingFolderCalls fs;
  const std::string folder_path = FolderOfLength(c.FolderLength);
  const HeldFolder folder(fs, fs, UniqueEntry(), L"\\\\?\\" + Wide(folder_path), folder_path);
  RecordingInstallerCalls calls(fs.Calls);
  const std::string short_path = c.ShortLength ? "C:\\" + std::string(c.ShortLength - 3, 'S') : "";
  if (c.ShortLength) calls.ShortForms[folder.FinalPath()] = L"\\\\?\\" + Wide(short_path);
  const std::size_t installer_length = c.FolderLength + 10;  // "\\Setup.exe"
  try {
    const StartPlace place = PlaceOfStart(folder, calls);
    ASSERT_NE(c.StartLength, 0u) << "no refusal";
    const std::string used = c.StartLength == installer_length ? folder_path : short_path;
    EXPECT_EQ(place.Folder, Wide(used));
    EXPECT_EQ(place.Installer, Wide(used + "\\Setup.exe"));
    EXPECT_EQ(place.Installer.size(), c.StartLength);
  } catch (const EOSError& e) {
    EXPECT_EQ(c.StartLength, 0u) << e.Message();
    EXPECT_EQ(e.Message(), "Der Pfad " + folder_path + "\\Setup.exe ist zu lang, um Setup.exe von dort "
                           "zu starten (" + std::to_string(installer_length) +
                           " Zeichen, h\xF6""chstens 259 sind m\xF6glich).");
  }
  // The short form is asked for only where the long one is too long.
  EXPECT_EQ(fs.Calls.size(), installer_length < kMaxPath ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, StartPlaceCase,
    testing::Values(PlaceCase{"Usual", 40, 0, 50}, PlaceCase{"LongestThatFits", 249, 0, 259},
                    PlaceCase{"TooLongWithAShortFormThatFits", 250, 60, 70},
                    PlaceCase{"TooLongWithoutAShortForm", 250, 0, 0},
                    PlaceCase{"TooLongAndSoIsItsShortForm", 300, 250, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// The decode.

// Resources by name, as a launcher carries them.
class FakeResources final : public PayloadResources {
 public:
  std::map<std::string, Bytes> Files;
  std::optional<std::span<const std::uint8_t>> Find(std::string_view type,
                                                    std::string_view name) override {
    EXPECT_EQ(type, "FILE");
    const auto found = Files.find(std::string(name));
    if (found == Files.end()) return std::nullopt;
    return std::span<const std::uint8_t>(found->second);
  }
  std::optional<std::span<const std::uint8_t>> DigestTable() override { return std::nullopt; }
};

// A payload whose row 23 is `container` and entry 25 says `installer`.
struct DecodeSetup {
  FakeResources Resources;
  PayloadDigests Digests;
  DecodeSetup(const Bytes& container, const DigestEntry& installer) {
    Resources.Files["Test23"] = container;
    Digests.Entries[kInstallerRow] = EntryOf(container);
    Digests.Entries[kInstallerDigestEntry] = installer;
  }
};

TEST(DecodeInstaller, WritesWholeBlocksThroughItsOwnHandle) {
  const Bytes right = RightInstaller();
  DecodeSetup setup(EncodeContainer(right), EntryOf(right));
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  RecordingProgress progress;
  const DecodeOutcome outcome = DecodeInstaller(folder, setup.Digests, setup.Resources, progress);
  EXPECT_TRUE(outcome.Decoded) << outcome.Failure;
  EXPECT_EQ(fs.Entries.at(kInstaller).Content, right);
  // Each block, once written.
  EXPECT_EQ(progress.Advanced, (std::vector<std::uint64_t>{kInstallerBlockSize, kInstallerBlockSize,
                                                           kInstallerBlockSize, 1000}));
  const std::string block = WithPath("WriteFile {P} ") + std::to_string(kInstallerBlockSize);
  EXPECT_EQ(fs.Calls, (std::vector<std::string>{WithPath("CreateNewFile {P}"), block, block, block,
                                                WithPath("WriteFile {P} 1000"),
                                                WithPath("CloseEntry {P}")}));
}

TEST(DecodeInstaller, ReplacesAnOlderOneAsItself) {
  const Bytes right = RightInstaller();
  DecodeSetup setup(EncodeContainer(right), EntryOf(right));
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  fs.AddFile(kInstaller, Bytes(10, 'o'));
  RecordingProgress progress;
  EXPECT_TRUE(DecodeInstaller(folder, setup.Digests, setup.Resources, progress).Decoded);
  EXPECT_EQ(fs.Entries.at(kInstaller).Content, right);
}

// The decode takes the resource's bytes, checked again; what the file
// "Setup.ex_" holds by then does not matter.
TEST(DecodeInstaller, NeverReadsTheFileSetupEx) {
  const Bytes right = RightInstaller();
  DecodeSetup setup(EncodeContainer(right), EntryOf(right));
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  fs.AddFile(kPacked, MakeContainer(0x7FFFFFF0, Bytes(100, 0)));
  RecordingProgress progress;
  EXPECT_TRUE(DecodeInstaller(folder, setup.Digests, setup.Resources, progress).Decoded);
  for (const std::string& call : fs.Calls) EXPECT_EQ(call.find("Setup.ex_"), std::string::npos) << call;
}

struct DecodeFailureCase {
  const char* Name;
  Bytes Container;
  std::uint64_t RecordedSize;
  std::function<void(RecordingFolderCalls&)> Arrange;
  std::string Failure;  // "{P}" the installer's path
  std::vector<std::string> Calls;
  bool OldFileLeft;  // a file that stood there before is still there as it was
};

void PrintTo(const DecodeFailureCase& c, std::ostream* out) {
  *out << c.Name;
}

class DecodeFailure : public testing::TestWithParam<DecodeFailureCase> {};

TEST_P(DecodeFailure, LeavesNoPartOfItsOutputAndSaysWhy) {
  const DecodeFailureCase& c = GetParam();
  DecodeSetup setup(c.Container, DigestEntry{c.RecordedSize, {}});
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  fs.AddFile(kInstaller, Bytes{'o', 'l', 'd'});
  c.Arrange(fs);
  RecordingProgress progress;
  const DecodeOutcome outcome = DecodeInstaller(folder, setup.Digests, setup.Resources, progress);
  EXPECT_FALSE(outcome.Decoded);
  EXPECT_EQ(outcome.Failure, WithPath(c.Failure));
  std::vector<std::string> expected;
  for (const std::string& call : c.Calls) expected.push_back(WithPath(call));
  EXPECT_EQ(fs.Calls, expected);
  EXPECT_EQ(fs.Entries.count(kInstaller) == 1, c.OldFileLeft);
  if (c.OldFileLeft) {
    EXPECT_EQ(fs.Entries.at(kInstaller).Content, (Bytes{'o', 'l', 'd'}));
  }
  EXPECT_EQ(fs.OpenHandles(), 1u);
}

const std::vector<std::string> kReplaced = {"CreateNewFile {P}", "OpenEntry remove {P}",
                                            "FinalPath {P}", "MarkForDeletion {P}",
                                            "CloseEntry {P}", "CreateNewFile {P}"};

INSTANTIATE_TEST_SUITE_P(
    Launcher, DecodeFailure,
    testing::Values(
        // The stream decodes to more than the build recorded: a size of 2
        // and no stream bits give 61 bytes. Nothing past the recorded size is
        // ever written.
        DecodeFailureCase{"MoreThanRecorded", MakeContainer(2, {}), 2,
                          [](RecordingFolderCalls&) {}, "Setup.ex_ ergibt mehr als 2 Bytes",
                          Then(kReplaced, {{"MarkForDeletion {P}", "CloseEntry {P}"}}), false},
        // The header says another size than the digest table: nothing is
        // written at all.
        DecodeFailureCase{"DeclaredSizeIsNotTheRecordedOne", MakeContainer(0x7FFFFFF0, {}), 1000,
                          [](RecordingFolderCalls&) {},
                          "Setup.ex_ gibt 2147483632 statt 1000 Bytes an", {}, true},
        DecodeFailureCase{"NotAContainer", Bytes{'M', 'Z', 0, 0, 0, 0, 0, 0}, 0,
                          [](RecordingFolderCalls&) {},
                          "Lzrw1 : Setup.ex_ : NOT A COMPRESSED FILE !", {}, true},
        DecodeFailureCase{"FullDisk", EncodeContainer(RightInstaller()),
                          kInstallerBlockSize * 3 + 1000,
                          [](RecordingFolderCalls& fs) { fs.WriteErrors[kInstaller] = 112; },
                          "Stream-Write-Fehler {P} (Systemfehler 112)",
                          Then(kReplaced, {{"WriteFile {P} 32768", "MarkForDeletion {P}",
                                            "CloseEntry {P}"}}),
                          false},
        // A second stage of an earlier run still runs from the old one.
        DecodeFailureCase{"OlderOneCannotBeReplaced", EncodeContainer(RightInstaller()),
                          kInstallerBlockSize * 3 + 1000,
                          [](RecordingFolderCalls& fs) { fs.Entries[kInstaller].DeleteError = 5; },
                          "Kann Datei {P} nicht erstellen (Systemfehler 5)",
                          {"CreateNewFile {P}", "OpenEntry remove {P}", "FinalPath {P}",
                           "MarkForDeletion {P}", "CloseEntry {P}"},
                          true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DecodeInstaller, DamagedResourceIsReportedLikeItsRow) {
  const Bytes right = RightInstaller();
  DecodeSetup setup(EncodeContainer(right), EntryOf(right));
  setup.Digests.Entries[kInstallerRow].Digest.Bytes[0] ^= 1;
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  RecordingProgress progress;
  try {
    DecodeInstaller(folder, setup.Digests, setup.Resources, progress);
    ADD_FAILURE() << "no report";
  } catch (const EDigestError& e) {
    EXPECT_EQ(e.Message(), "Ressource Test23 f\xFCr " + kPacked +
                               " ist besch\xE4"
                               "digt (Pr\xFC"
                               "fsumme stimmt nicht)");
  }
  EXPECT_TRUE(fs.Calls.empty());
}

}  // namespace
