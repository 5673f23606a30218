// The payload: the launcher's checks against what the build recorded (the
// digest table it reads, each stored file before it is written) and the
// writing of the rows into the working folder, on recording fakes of the
// resources and the folder calls, with the messages that reach the failure
// report.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "base/payload_digests.h"
#include "launcher/launcher_exceptions.h"
#include "launcher/payload.h"
#include "launcher/retry.h"
#include "base/payload_manifest.h"
#include "recording_folder_support.h"
#include "recording_progress_support.h"
#include "tests/host/test_support.h"

namespace {

// Text for the messages only; the checks below run without the folder fakes.
const std::string kPath = "C:\\Temp\\Inst-Setup_Velmora2024_Win64\\imgcore64.dl_";

// Runs `call` and gives the class name and message of the exception it
// raised, or two empty texts.
template <typename Call>
std::pair<std::string, std::string> Raised(Call call) {
  // The result is a pair so that a test can compare class and message together; a call that
  // returns normally gives "" for both.
  try {
    call();
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message()};
  }
  return {};
}

// The expected outcome hangs on Message alone: empty means no exception, anything else means
// EDigestError with that reason.
struct StoredCase {
  const char* Name;
  Bytes Stored;
  std::string Message;  // empty: accepted
};

void PrintTo(const StoredCase& c, std::ostream* out) {
  *out << c.Name;
}

class StoredFileCheck : public testing::TestWithParam<StoredCase> {};

// The build recorded "Velmora row 7\n".
TEST_P(StoredFileCheck, AcceptsOnlyTheRecordedBytes) {
  const std::string text = "Velmora row 7\n";
  // Made once from the right text, so every case is measured against the same 14 bytes and their
  // checksum.
  const DigestEntry recorded = EntryOf(Bytes(text.begin(), text.end()));
  const auto [name, message] =
      Raised([&] { CheckStoredFile(GetParam().Stored, recorded, "Test7", kPath); });
  if (GetParam().Message.empty()) {
    EXPECT_EQ(name, "") << message;
  } else {
    EXPECT_EQ(name, "EDigestError");
    // The literal is broken after \xE4 because "d" is a hex digit and would otherwise join the
    // escape.
    EXPECT_EQ(message, "Ressource Test7 f\xFCr " + kPath +
                           " ist besch\xE4"
                           "digt (" +
                           GetParam().Message + ")");
  }
}

// A differing length is reported as such (3 or 0 instead of 14 bytes); the checksum message
// appears where the length agrees, as with the flipped bit.
INSTANTIATE_TEST_SUITE_P(Cases, StoredFileCheck,
                         testing::Values(StoredCase{"Right",
                                                    Bytes{'V', 'e', 'l', 'm', 'o', 'r', 'a', ' ',
                                                          'r', 'o', 'w', ' ', '7', '\n'},
                                                    ""},
                                         StoredCase{"OneBitFlipped",
                                                    Bytes{'V', 'e', 'l', 'm', 'o', 'r', 'a', ' ',
                                                          'r', 'o', 'w', ' ', '6', '\n'},
                                                    "Pr\xFC"
                                                    "fsumme stimmt nicht"},
                                         StoredCase{"CutShort", Bytes{'V', 'e', 'l'},
                                                    "3 statt 14 Bytes"},
                                         StoredCase{"Empty", Bytes{}, "0 statt 14 Bytes"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// This plain test can share the name with the fixture because the parameterised suite is
// registered as Cases/StoredFileCheck.
TEST(StoredFileCheck, AnEmptyFileRecordedEmptyIsRight) {
  EXPECT_NO_THROW(CheckStoredFile({}, EntryOf({}), "Test15", kPath));
}

// Length 0 means "do not cut", so an empty table cannot be expressed as a case here.
struct TableCase {
  const char* Name;
  std::size_t Offset;
  std::uint8_t Value;
  std::size_t Length;  // 0: as written
  std::string Reason;
};

void PrintTo(const TableCase& c, std::ostream* out) {
  *out << c.Name;
}

class RecordedDigestsRefused : public testing::TestWithParam<TableCase> {};

TEST_P(RecordedDigestsRefused, EndsTheRunNamingTheResource) {
  const TableCase& c = GetParam();
  const auto good = WriteDigestTable(PayloadDigests{});
  Bytes table(good.begin(), good.end());
  // Cutting and overwriting exclude each other, which keeps each refusal down to a single cause.
  if (c.Length != 0)
    table.resize(c.Length);
  else
    table[c.Offset] = c.Value;
  const auto [name, message] = Raised([&] { RecordedDigests(table); });
  EXPECT_EQ(name, "EDigestError");
  EXPECT_EQ(message,
            "Ressource DIGESTS ist ung\xFC"
            "ltig (" +
                c.Reason + ")");
}

// Short keeps 40 of the 616 bytes, header included, and is still refused for its size. The others
// keep the full size and change one header byte, for example byte 4 to 9 for "Version 9".
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedDigestsRefused,
    testing::Values(TableCase{"Short", 0, 0, 40, "616 Bytes erwartet, 40 gefunden"},
                    TableCase{"Signature", 0, '?', 0, "Kennung fehlt"},
                    TableCase{"Version", 4, 9, 0, "Version 9 unbekannt"},
                    TableCase{"Algorithm", 8, 2, 0, "Verfahren 2 unbekannt"},
                    TableCase{"Count", 12, 26, 0, "25 Eintr\xE4ge erwartet, 26 gefunden"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RecordedDigests, GivesTheEntriesOfAGoodTable) {
  PayloadDigests digests;
  // Two entries of different size and content, so that Row and Installer cannot pass by returning
  // the same entry or a default one.
  digests.Entries[6] = EntryOf(Bytes{1, 2, 3});
  digests.Entries[24] = EntryOf(Bytes{'M', 'Z'});
  const auto table = WriteDigestTable(digests);
  const PayloadDigests read = RecordedDigests(table);
  EXPECT_EQ(read.Row(6), digests.Entries[6]);
  EXPECT_EQ(read.Installer(), digests.Entries[24]);
}

// ---------------------------------------------------------------------------
// The rows written.

const std::string kTemp = "C:\\Temp";
// The fake folder calls key their entries by full path, so expected paths are built from this
// text.
const std::string kWork = "C:\\Temp\\Inst-Setup_Velmora2024_Win64";

// Stands in for the launcher's resources. The spans it returns look into Files and Table, so
// neither may be changed while the code under test still reads them.
class FakeResources final : public PayloadResources {
 public:
  std::map<std::string, Bytes> Files;
  std::optional<Bytes> Table;
  std::vector<std::string> Looked;  // names asked for, in order
  std::optional<std::span<const std::uint8_t>> Find(std::string_view type,
                                                    std::string_view name) override {
    EXPECT_EQ(type, "FILE");
    // Noted before the lookup, so a name that is not found is in the list too;
    // FirstRowThatFailsEndsTheRun relies on that.
    Looked.emplace_back(name);
    const auto found = Files.find(std::string(name));
    if (found == Files.end()) return std::nullopt;
    return std::span<const std::uint8_t>(found->second);
  }
  // An unset Table means the resource is missing, which differs from a table that is present but
  // empty.
  std::optional<std::span<const std::uint8_t>> DigestTable() override {
    if (!Table) return std::nullopt;
    return std::span<const std::uint8_t>(*Table);
  }
};

// Puts a protected work folder into the fake and takes hold of it as the launcher does. The caller
// declares the result after `fs`, so it is released before the fake it was made from.
HeldFolder HeldWorkFolder(RecordingFolderCalls& fs) {
  fs.AddFolders({kTemp, kWork});
  fs.Entries[kWork].Security = ProtectedSecurity();
  HeldFolder folder = EstablishWorkFolder(kWork, fs, fs, fs, fs.Progress);
  // Drops the calls made while establishing the folder, so a test compares only those of the rows.
  fs.Calls.clear();
  return folder;
}

// 70000 bytes, the figure that appears in the expected "WriteFile {P} 70000".
const Bytes kRow7 = MakeData(DataKind::kBinary, 70000);
// Needs kWork to stand above it, since constants of one file are initialised in the order they are
// defined.
const std::string kTarget = kWork + "\\imgcore64.dl_";

// One attempt to write row "Test7". OnDisk tells two outcomes apart: nullopt means the target must
// not exist, while an empty Bytes means an entry is there without content, as for the folder in
// FolderInTheWay.
struct WriteCase {
  const char* Name;
  std::function<void(RecordingFolderCalls&, FakeResources&)> Arrange;
  std::string ExceptionClass;  // empty: written
  std::string Message;         // "{P}" the target's path
  std::vector<std::string> Calls;
  std::optional<Bytes> OnDisk;  // what the target holds afterwards
};

void PrintTo(const WriteCase& c, std::ostream* out) {
  *out << c.Name;
}

std::string WithTarget(std::string text) {
  // Replaces the three characters of "{P}" until none is left; this ends because the target's path
  // does not contain the mark itself. "HolderOf {P}" becomes "HolderOf " and the full path.
  for (std::size_t at; (at = text.find("{P}")) != std::string::npos;)
    text.replace(at, 3, kTarget);
  return text;
}

class WritePayloadFile : public testing::TestWithParam<WriteCase> {};

// Runs one case and compares four things: the exception, the exact sequence of folder calls, what
// the target holds afterwards and the handles still open. The sequence matters as much as the
// result, since it shows that nothing on disk is touched before the resource has been checked.
TEST_P(WritePayloadFile, WritesOnlyTheRecordedBytesAsANewFile) {
  const WriteCase& c = GetParam();
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  FakeResources resources;
  resources.Files["Test7"] = kRow7;
  // Comes after the good resource and the folder are in place, so a case can alter or remove
  // either of them.
  c.Arrange(fs, resources);
  RecordingProgress progress;
  const auto [name, message] = Raised([&] {
    // The recorded entry is that of the untouched kRow7, whatever the case did to the resource.
    ExtractPayloadFile(folder, "FILE", "Test7", "imgcore64.dl_", EntryOf(kRow7), resources,
                       progress);
  });
  EXPECT_EQ(name, c.ExceptionClass) << message;
  EXPECT_EQ(message, WithTarget(c.Message));
  std::vector<std::string> expected;
  for (const std::string& call : c.Calls) expected.push_back(WithTarget(call));
  EXPECT_EQ(fs.Calls, expected);
  if (c.OnDisk) {
    ASSERT_TRUE(fs.Entries.count(kTarget));
    EXPECT_EQ(fs.Entries.at(kTarget).Content, *c.OnDisk);
  } else {
    // Covers both a row that was never begun and one whose partial file had to be removed again.
    EXPECT_FALSE(fs.Entries.count(kTarget));
  }
  // The held work folder accounts for the one handle; a second would mean that the row's file was
  // left open on some path, failures included.
  EXPECT_EQ(fs.OpenHandles(), 1u);
}

// Differs from kRow7 in length and content, so the check of the target shows whether the old file
// was kept or replaced.
const Bytes kOld = {'o', 'l', 'd'};

// The calls for an old file that another program holds through every pause:
// tried, paused, tried again until the bound, then who holds it is asked.
std::vector<std::string> HeldThroughTheBound() {
  // Each pause adds three calls, a Sleep and another failed create and open. Two pauses, for
  // instance, would give 2 + 3 * 2 + 1 = 9 calls.
  std::vector<std::string> calls = {"CreateNewFile {P}", "OpenEntry remove {P}"};
  std::uint32_t waited = 0;
  for (std::uint32_t retry = 0;; ++retry) {
    // Asks the launcher's own schedule, with the number of retries and the time waited so far, so
    // the expected calls follow it when it changes. A pause of 0 ends the retries.
    const std::uint32_t pause = RetryPause(retry, waited);
    if (pause == 0) break;
    waited += pause;
    calls.push_back("Sleep " + std::to_string(pause));
    calls.push_back("CreateNewFile {P}");
    calls.push_back("OpenEntry remove {P}");
  }
  // Asked once and only after the last attempt, whether or not a holder is then known.
  calls.push_back("HolderOf {P}");
  return calls;
}

// New files are created directly. Where the name is taken, the old entry is opened, its final path
// is asked, and it is marked and closed before the second create, because on Windows a marked file
// goes away only once its handle is closed. FolderInTheWay stops after the final path: the entry
// is closed unmarked and error 5, access denied, is reported without a pause.
INSTANTIATE_TEST_SUITE_P(
    Launcher, WritePayloadFile,
    testing::Values(
        // In one write call (a row shorter than a block), straight from the
        // resource.
        WriteCase{"New", [](RecordingFolderCalls&, FakeResources&) {}, "", "",
                  {"CreateNewFile {P}", "WriteFile {P} 70000", "CloseEntry {P}"}, kRow7},
        WriteCase{"OverAnOldOne",
                  [](RecordingFolderCalls& fs, FakeResources&) { fs.AddFile(kTarget, kOld); }, "",
                  "",
                  {"CreateNewFile {P}", "OpenEntry remove {P}", "FinalPath {P}",
                   "MarkForDeletion {P}", "CloseEntry {P}", "CreateNewFile {P}",
                   "WriteFile {P} 70000", "CloseEntry {P}"},
                  kRow7},
        WriteCase{"MissingResource",
                  [](RecordingFolderCalls&, FakeResources& r) { r.Files.clear(); },
                  "EResNotFound", "Ressource Test7 nicht gefunden", {}, std::nullopt},
        // A damaged resource leaves the disk as it was.
        WriteCase{"DamagedResource",
                  [](RecordingFolderCalls& fs, FakeResources& r) {
                    // Flips one bit and keeps the length of 70000, so the refusal has to come from
                    // the checksum and not from the size.
                    r.Files["Test7"][100] ^= 1;
                    // The old file shows that the check comes before any removal: no call is
                    // expected and its content must still be there.
                    fs.AddFile(kTarget, kOld);
                  },
                  "EDigestError",
                  "Ressource Test7 f\xFCr {P} ist besch\xE4"
                  "digt (Pr\xFC"
                  "fsumme stimmt nicht)",
                  {}, kOld},
        // The disk fills up: no part of the row is left behind, and the
        // report names the file and the cause.
        WriteCase{"FullDisk",
                  [](RecordingFolderCalls& fs, FakeResources&) { fs.WriteErrors[kTarget] = 112; },
                  "EWriteError", "Stream-Write-Fehler {P} (Systemfehler 112)",
                  {"CreateNewFile {P}", "WriteFile {P} 70000", "MarkForDeletion {P}",
                   "CloseEntry {P}"},
                  std::nullopt},
        // Who holds it, where the Restart Manager knows.
        WriteCase{"HeldLongerThanTheBoundByAProgramItNames",
                  [](RecordingFolderCalls& fs, FakeResources&) {
                    fs.AddFile(kTarget, kOld);
                    // 32 is the Windows sharing violation, the error that is worth waiting for;
                    // compare error 5 in FolderInTheWay, which is not retried.
                    fs.Entries[kTarget].InUseError = 32;
                    // With -1 the file stays in use for every attempt, so the retries run to their
                    // bound.
                    fs.Entries[kTarget].InUseTimes = -1;
                    // Adds the second line of the message, with the program's name and process
                    // number.
                    fs.Holders[kTarget] = FileHolder{"Velmora Scanner", 4711};
                  },
                  "EFCreateError",
                  "Kann Datei {P} nicht erstellen (Systemfehler 32)\n{P} wird von Velmora "
                  "Scanner (Prozess 4711) benutzt.",
                  HeldThroughTheBound(),
                  kOld},
        WriteCase{"FolderInTheWay",
                  [](RecordingFolderCalls& fs, FakeResources&) { fs.AddFolders({kTarget}); },
                  "EFCreateError", "Kann Datei {P} nicht erstellen (Systemfehler 5)",
                  {"CreateNewFile {P}", "OpenEntry remove {P}", "FinalPath {P}",
                   "CloseEntry {P}"},
                  Bytes{}},
        WriteCase{"HeldLongerThanTheBound",
                  [](RecordingFolderCalls& fs, FakeResources&) {
                    // The same held file without an entry in Holders: the question is still asked,
                    // but the message keeps to its first line.
                    fs.AddFile(kTarget, kOld);
                    fs.Entries[kTarget].InUseError = 32;
                    fs.Entries[kTarget].InUseTimes = -1;
                  },
                  "EFCreateError", "Kann Datei {P} nicht erstellen (Systemfehler 32)",
                  HeldThroughTheBound(),
                  kOld}),
    [](const auto& info) { return std::string(info.param.Name); });

// An empty row must still replace nothing with a file of length 0, since the row belongs to the
// payload like the others.
TEST(WritePayloadFile, EmptyRowIsAnEmptyFile) {
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  FakeResources resources;
  resources.Files["Test15"] = {};
  RecordingProgress progress;
  ExtractPayloadFile(folder, "FILE", "Test15", "regdata.dat", EntryOf({}), resources, progress);
  const std::string path = kWork + "\\regdata.dat";
  // No WriteFile stands between create and close, as there are no bytes to hand over.
  EXPECT_EQ(fs.Calls, (std::vector<std::string>{"CreateNewFile " + path, "CloseEntry " + path}));
  EXPECT_TRUE(fs.Entries.at(path).Content.empty());
  // A step between rows all the same: the window's messages are let in.
  EXPECT_EQ(progress.Advanced, std::vector<std::uint64_t>{0});
}

// A row of megabytes is written block by block, each told to the progress,
// so that the window keeps answering while a slow disk takes it; a disk
// that fills at a later block leaves no part of the row.
TEST(WritePayloadFile, LargeRowGoesInBlocksEachToldToTheProgress) {
  // Two full blocks and a rest of 1000 bytes, so both the repeated step and the shorter last write
  // occur.
  const Bytes big = MakeData(DataKind::kBinary, 2 * kPayloadWriteBlock + 1000);
  const std::string block = std::to_string(kPayloadWriteBlock);
  for (const bool fills : {false, true}) {
    SCOPED_TRACE(fills ? "the disk fills at the second block" : "room enough");
    // Fakes are made anew for each round, so calls, files and progress of the first cannot show up
    // in the second.
    RecordingFolderCalls fs;
    const HeldFolder folder = HeldWorkFolder(fs);
    // Room for the first block and 10 bytes more: the second write is tried with a full block and
    // fails there, not at the first.
    if (fills) fs.WriteRoom[kTarget] = kPayloadWriteBlock + 10;
    FakeResources resources;
    resources.Files["Test7"] = big;
    RecordingProgress progress;
    const auto [name, message] = Raised([&] {
      ExtractPayloadFile(folder, "FILE", "Test7", "imgcore64.dl_", EntryOf(big), resources,
                         progress);
    });
    if (fills) {
      EXPECT_EQ(name, "EWriteError");
      EXPECT_EQ(message, "Stream-Write-Fehler " + kTarget + " (Systemfehler 112)");
      EXPECT_EQ(fs.Calls, (std::vector<std::string>{
                              "CreateNewFile " + kTarget, "WriteFile " + kTarget + " " + block,
                              "WriteFile " + kTarget + " " + block, "MarkForDeletion " + kTarget,
                              "CloseEntry " + kTarget}));
      // The first block had already reached the file, so its absence shows that the whole file was
      // taken away.
      EXPECT_FALSE(fs.Entries.count(kTarget));
      // Only the block that was written is told; the failed one adds nothing.
      EXPECT_EQ(progress.Advanced, std::vector<std::uint64_t>{kPayloadWriteBlock});
    } else {
      EXPECT_EQ(name, "") << message;
      EXPECT_EQ(fs.Calls, (std::vector<std::string>{"CreateNewFile " + kTarget,
                                                    "WriteFile " + kTarget + " " + block,
                                                    "WriteFile " + kTarget + " " + block,
                                                    "WriteFile " + kTarget + " 1000",
                                                    "CloseEntry " + kTarget}));
      EXPECT_EQ(fs.Entries.at(kTarget).Content, big);
      // The steps add up to the size of the row, which lets a total taken from the recorded sizes
      // be reached exactly.
      EXPECT_EQ(progress.Advanced,
                (std::vector<std::uint64_t>{kPayloadWriteBlock, kPayloadWriteBlock, 1000}));
    }
  }
}

TEST(ExtractPayload, WritesEveryRowInTableOrder) {
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  FakeResources resources;
  PayloadDigests digests;
  for (std::size_t row = 0; row < kPayloadRowCount; ++row) {
    // Lengths run from 100 to 123, one for each row, so a swapped or skipped row shows in the
    // progress list as well as in the contents.
    const Bytes bytes = MakeData(DataKind::kMixed, 100 + row, static_cast<std::uint32_t>(row));
    resources.Files[std::string(PayloadManifest[row].ResourceName)] = bytes;
    digests.Entries[row] = EntryOf(bytes);
  }
  RecordingProgress progress;
  ExtractPayload(folder, digests, resources, progress);
  std::vector<std::string> looked;
  std::vector<std::uint64_t> sizes;
  for (const PayloadRow& row : PayloadManifest) {
    looked.emplace_back(row.ResourceName);
    const std::string path = kWork + "\\" + std::string(row.TargetName);
    // The target holds the resource's bytes as they are stored; writing a row does not unpack it.
    EXPECT_EQ(fs.Entries.at(path).Content, resources.Files.at(std::string(row.ResourceName)));
    sizes.push_back(resources.Files.at(std::string(row.ResourceName)).size());
  }
  EXPECT_EQ(resources.Looked, looked);
  // Each row's bytes, once it is written.
  EXPECT_EQ(progress.Advanced, sizes);
}

// Only the first two rows have resources. The third is looked for and missing, and the list of
// names shows that no later row is tried.
TEST(ExtractPayload, FirstRowThatFailsEndsTheRun) {
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  FakeResources resources;
  PayloadDigests digests;
  // One byte each, so the two finished rows appear in the progress as {1, 1} and the failing one
  // does not appear.
  for (std::size_t row = 0; row < 2; ++row) {
    resources.Files[std::string(PayloadManifest[row].ResourceName)] = Bytes{1};
    digests.Entries[row] = EntryOf(Bytes{1});
  }
  RecordingProgress progress;
  const auto [name, message] = Raised([&] { ExtractPayload(folder, digests, resources, progress); });
  EXPECT_EQ(name, "EResNotFound");
  EXPECT_EQ(message, "Ressource Test3 nicht gefunden");
  EXPECT_EQ(resources.Looked, (std::vector<std::string>{"Test1", "Test2", "Test3"}));
  EXPECT_EQ(progress.Advanced, (std::vector<std::uint64_t>{1, 1}));
}

TEST(PayloadBytes, AreTheRowsAndTheDecodedInstaller) {
  PayloadDigests digests;
  // Sizes 1 to 25 add up to 325. Without the last entry, the decoded installer, the sum would be
  // 300, so leaving it out would be noticed.
  for (std::size_t i = 0; i < kDigestEntryCount; ++i) digests.Entries[i].Size = i + 1;
  EXPECT_EQ(PayloadBytes(digests), 25u * 26u / 2u);
}

TEST(LoadRecordedDigests, MissingTableIsEResNotFound) {
  // Table is left unset, so the failure comes from the lookup and is reported as a missing
  // resource, not as an EDigestError about its content.
  FakeResources resources;
  const auto [name, message] = Raised([&] { LoadRecordedDigests(resources); });
  EXPECT_EQ(name, "EResNotFound");
  EXPECT_EQ(message, "Ressource DIGESTS nicht gefunden");
}

}  // namespace
