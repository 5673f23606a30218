// The folder step's decisions, each with the exact calls it makes, run
// against the recording fake of the folder calls: what the launcher does with
// a working folder that is missing, its own, someone else's, a link or a
// file, how it removes an old one without following any link, and how it
// makes and holds the files in it, always relative to the held folder.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/launcher_exceptions.h"
#include "launcher/retry.h"
#include "launcher/work_folder.h"
#include "recording_folder_support.h"

namespace {

const std::string kTemp = "C:\\Temp";
const std::string kWork = "C:\\Temp\\Inst-Setup_Velmora2024_Win64";
const std::string kTarget = "C:\\Elsewhere";
// Spelled out rather than taken from the header: this is the access list
// that the folder must get.
const std::string kSddl = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;AU)";

std::string In(const std::string& name) {
  return kWork + "\\" + name;
}

const std::string G = "GetFileAttributesA ";
const std::string Final = "FinalPath ";
const std::string OpenHold = "OpenEntry hold ";
const std::string OpenRemove = "OpenEntry remove ";
const std::string Child = "OpenEntry remove ";
const std::string List = "ListFolder ";
const std::string Security = "ReadSecurity ";
const std::string Mark = "MarkForDeletion ";
const std::string Close = "CloseEntry ";

using CallList = std::vector<std::string>;

CallList Join(std::initializer_list<CallList> parts) {
  CallList all;
  for (const CallList& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The temporary folder is there and opened through its path, the one open
// through a path; the working folder is looked at relative to it.
const CallList kLooked = {G + kTemp, "OpenFolder " + kTemp + "\\", Final + kTemp,
                          OpenHold + kWork};
// It was there but is not kept: let go, then opened again to be removed.
const CallList kLetGo = {Close + kWork, OpenRemove + kWork, Final + kWork};
// Created with the access list and held in one call, then checked; the
// temporary folder is let go.
const CallList kCreated = {"CreateFolder " + kWork + " " + kSddl, Final + kWork, Close + kTemp};
// Kept: the temporary folder is let go.
const CallList kKept = {Close + kTemp};
// A file or link inside, removed through its own handle.
CallList Removed(const std::string& path) {
  return {Child + path, Final + path, Mark + path, Close + path};
}
// The folder itself, removed once it is empty.
const CallList kFolderRemoved = {Mark + kWork, Close + kWork};

void AddEntry(RecordingFolderCalls& fs, const std::string& path, FakeEntry::Kind kind) {
  fs.Entries[path] = MakeEntry(kind, WineSecurity());
}

// The working folder as an earlier run left it where access lists can't be
// shown (Wine), or where someone else made it first.
void ForeignFolder(RecordingFolderCalls& fs) {
  fs.AddFolders({kTemp, kWork});
  fs.AddFiles({In("Readme.txt"), In("Setup.exe"), In("planted.dll"), In("sub\\x.dll")});
  AddEntry(fs, In("sub"), FakeEntry::kFolder);
}

// A folder elsewhere, which a link points to; it must stay as it is.
void Elsewhere(RecordingFolderCalls& fs) {
  fs.AddFolders({kTarget});
  fs.AddFiles({kTarget + "\\keep.txt"});
}

struct StepCase {
  const char* Name;
  std::function<void(RecordingFolderCalls&)> Arrange;
  CallList Calls;       // up to the end of the step, the folder still held
  std::string Failure;  // the EOSError's message; empty when the folder is held
  std::set<std::string> PathsAfter;
};

void PrintTo(const StepCase& c, std::ostream* out) {
  *out << c.Name;
}

class FolderStep : public testing::TestWithParam<StepCase> {};

TEST_P(FolderStep, MakesExactlyTheseCalls) {
  const StepCase& c = GetParam();
  RecordingFolderCalls fs;
  c.Arrange(fs);
  {
    std::optional<HeldFolder> held;
    try {
      held.emplace(EstablishWorkFolder(kWork, fs, fs, fs, fs.Progress));
      EXPECT_EQ(c.Failure, "") << "no report";
      EXPECT_EQ(held->Path(), kWork);
      EXPECT_EQ(held->FilePath("Setup.exe"), In("Setup.exe"));
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Message(), c.Failure);
    }
    EXPECT_EQ(fs.Calls, c.Calls);
    EXPECT_EQ(fs.Paths(), c.PathsAfter);
    // Only the working folder stays open; the temporary folder is let go.
    EXPECT_EQ(fs.OpenHandles(), held ? 1u : 0u);
  }
  // Let go when the run ends.
  EXPECT_EQ(fs.OpenHandles(), 0u);
  if (c.Failure.empty()) {
    const std::string last = Close + "C:\\";
    EXPECT_EQ(fs.Calls.back().substr(0, last.size()), last);
    EXPECT_TRUE(fs.Calls.back().ends_with("\\Inst-Setup_Velmora2024_Win64"));
  }
}

// The pauses of the retry rule, until its bound is spent.
std::vector<std::uint32_t> RetryPauses() {
  std::vector<std::uint32_t> pauses;
  std::uint32_t waited = 0;
  for (std::uint32_t retry = 0;; ++retry) {
    const std::uint32_t pause = RetryPause(retry, waited);
    if (pause == 0) return pauses;
    pauses.push_back(pause);
    waited += pause;
  }
}

// The first try, then each pause followed by a later try.
CallList Retried(const CallList& first_try, const CallList& later_try) {
  CallList all = first_try;
  for (const std::uint32_t pause : RetryPauses()) {
    all.push_back("Sleep " + std::to_string(pause));
    all.insert(all.end(), later_try.begin(), later_try.end());
  }
  return all;
}

// The working folder is there: looked at through its own handle.
const CallList kFound = {Final + kWork, Security + kWork};

const StepCase kStepCases[] = {
    {"Missing",
     [](RecordingFolderCalls& fs) { fs.AddFolders({kTemp}); },
     Join({kLooked, kCreated}),
     "",
     {kTemp, kWork}},
    {"MissingWithTheTemporaryFolder",
     [](RecordingFolderCalls&) {},
     // The parent gets default security; only the working folder gets the list.
     Join({{G + kTemp, "CreateDirectoryA " + kTemp, "OpenFolder " + kTemp + "\\", Final + kTemp,
            OpenHold + kWork},
           kCreated}),
     "",
     {kTemp, kWork}},
    {"ProtectedIsKeptWithWhatIsInIt",
     [](RecordingFolderCalls& fs) {
       fs.Entries[kTemp] = MakeEntry(FakeEntry::kFolder, WineSecurity());
       fs.Entries[kWork] = MakeEntry(FakeEntry::kFolder, ProtectedSecurity());
       fs.AddFiles({In("Setup.exe")});
     },
     Join({kLooked, kFound, kKept}),
     "",
     {kTemp, kWork, In("Setup.exe")}},
    {"UnprotectedIsEmptiedRemovedAndMadeAnew",
     ForeignFolder,
     Join({kLooked,
           kFound,
           kLetGo,
           {List + kWork},
           Removed(In("Readme.txt")),
           Removed(In("Setup.exe")),
           Removed(In("planted.dll")),
           {Child + In("sub"), Final + In("sub"), List + In("sub")},
           Removed(In("sub\\x.dll")),
           {Mark + In("sub"), Close + In("sub")},
           kFolderRemoved,
           kCreated}),
     "",
     {kTemp, kWork}},
    {"FolderThatIsALinkIsRemovedNotFollowed",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       Elsewhere(fs);
       AddEntry(fs, kWork, FakeEntry::kLink);
     },
     Join({kLooked, {Final + kWork}, kLetGo, kFolderRemoved, kCreated}),
     "",
     {kTemp, kWork, kTarget, kTarget + "\\keep.txt"}},
    {"LinkInsideIsRemovedItself",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       Elsewhere(fs);
       AddEntry(fs, In("link"), FakeEntry::kLink);
     },
     Join({kLooked, kFound, kLetGo, {List + kWork}, Removed(In("link")), kFolderRemoved, kCreated}),
     "",
     {kTemp, kWork, kTarget, kTarget + "\\keep.txt"}},
    {"FileInTheWayIsLeftAndReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       fs.AddFiles({kWork});
     },
     Join({kLooked, {Final + kWork, Close + kWork, Close + kTemp}}),
     "Der Arbeitsordner " + kWork +
         " kann nicht angelegt werden: an seiner Stelle steht eine Datei.",
     {kTemp, kWork}},
    {"FileStillInUseAfterEveryPauseIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       fs.AddFiles({In("Readme.txt")});
       fs.Entries[In("Setup.exe")] = InUseFile(32, -1);
     },
     Join({kLooked,
           kFound,
           {Close + kWork},
           Retried(Join({{OpenRemove + kWork, Final + kWork, List + kWork},
                         Removed(In("Readme.txt")),
                         {Child + In("Setup.exe"), Close + kWork}}),
                   {OpenRemove + kWork, Final + kWork, List + kWork, Child + In("Setup.exe"),
                    Close + kWork}),
           // Who holds it: the Restart Manager has no answer here.
           {"HolderOf " + In("Setup.exe"), Close + kTemp}}),
     "Setup.exe im Arbeitsordner " + kWork +
         " l\xE4sst sich nicht entfernen (Systemfehler 32).",
     {kTemp, kWork, In("Setup.exe")}},
    // The report's reason names the program that holds the file, where the
    // Restart Manager knows it.
    {"FileStillInUseIsReportedWithItsHolder",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       fs.Entries[In("Setup.exe")] = InUseFile(32, -1);
       fs.Holders[In("Setup.exe")] = FileHolder{"Velmora Scanner", 4711};
     },
     Join({kLooked,
           kFound,
           {Close + kWork},
           Retried({OpenRemove + kWork, Final + kWork, List + kWork, Child + In("Setup.exe"),
                    Close + kWork},
                   {OpenRemove + kWork, Final + kWork, List + kWork, Child + In("Setup.exe"),
                    Close + kWork}),
           {"HolderOf " + In("Setup.exe"), Close + kTemp}}),
     "Setup.exe im Arbeitsordner " + kWork +
         " l\xE4sst sich nicht entfernen (Systemfehler 32)."
         "\nSetup.exe wird von Velmora Scanner (Prozess 4711) benutzt.",
     {kTemp, kWork, In("Setup.exe")}},
    // The working folder itself, held by another program without sharing
    // for a while: waited out like every other open.
    {"HeldForAWhileIsWaitedFor",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       fs.Entries[kWork] = MakeEntry(FakeEntry::kFolder, ProtectedSecurity());
       fs.Entries[kWork].Exclusive = true;
       fs.Entries[kWork].InUseError = 32;
       fs.Entries[kWork].InUseTimes = 2;
     },
     Join({kLooked, {"Sleep 50", OpenHold + kWork, "Sleep 100", OpenHold + kWork}, kFound, kKept}),
     "",
     {kTemp, kWork}},
    // Held past the bound: the report says that it is in use, and by whom
    // where the Restart Manager knows.
    {"HeldPastTheBoundIsReportedAsInUse",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       fs.Entries[kWork] = MakeEntry(FakeEntry::kFolder, ProtectedSecurity());
       fs.Entries[kWork].Exclusive = true;
       fs.Entries[kWork].InUseError = 32;
       fs.Entries[kWork].InUseTimes = -1;
       fs.Holders[kWork] = FileHolder{"Velmora Scanner", 4711};
     },
     Join({{G + kTemp, "OpenFolder " + kTemp + "\\", Final + kTemp},
           Retried({OpenHold + kWork}, {OpenHold + kWork}),
           {"HolderOf " + kWork, Close + kTemp}}),
     "Der Arbeitsordner " + kWork +
         " wird von einem anderen Programm benutzt und kann nicht ge\xF6"
         "ffnet werden (Systemfehler 32).\n" +
         kWork + " wird von Velmora Scanner (Prozess 4711) benutzt.",
     {kTemp, kWork}},
    // A file of an earlier run that a scanner holds with delete sharing: its
    // removal goes through but waits for the scanner, and the folder stays
    // not empty. The report names the file and who holds it.
    {"FileLeftBehindByItsRemovalIsNamedWithItsHolder",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       fs.Entries[In("Setup.exe")] = MakeEntry(FakeEntry::kFile);
       fs.Entries[In("Setup.exe")].DeletionWaits = true;
       fs.Holders[In("Setup.exe")] = FileHolder{"Velmora Scanner", 4711};
     },
     Join({kLooked,
           kFound,
           {Close + kWork},
           Retried(Join({{OpenRemove + kWork, Final + kWork, List + kWork},
                         Removed(In("Setup.exe")),
                         {Mark + kWork, List + kWork, Close + kWork}}),
                   Join({{OpenRemove + kWork, Final + kWork, List + kWork},
                         Removed(In("Setup.exe")),
                         {Mark + kWork, List + kWork, Close + kWork}})),
           {"HolderOf " + In("Setup.exe"), Close + kTemp}}),
     "Setup.exe im Arbeitsordner " + kWork +
         " wird noch benutzt und l\xE4sst sich nicht entfernen (Systemfehler 145)."
         "\nSetup.exe wird von Velmora Scanner (Prozess 4711) benutzt.",
     {kTemp, kWork, In("Setup.exe")}},
    // The old folder is removed, but another program still has it open with
    // all sharing: its name stays taken. The report says that it is in use,
    // not that it exists.
    {"OldFolderStillOpenElsewhereIsReportedAsInUse",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       fs.CreateErrors[kWork] = 183;
     },
     Join({kLooked,
           kFound,
           kLetGo,
           {List + kWork},
           kFolderRemoved,
           Retried({"CreateFolder " + kWork + " " + kSddl}, {"CreateFolder " + kWork + " " + kSddl}),
           {"HolderOf " + kWork, Close + kTemp}}),
     "Der Arbeitsordner " + kWork +
         " wird noch von einem anderen Programm benutzt und kann nicht neu angelegt werden "
         "(Systemfehler 183).",
     {kTemp}},
    {"FileInUseForAWhileIsWaitedFor",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       fs.Entries[In("Setup.exe")] = InUseFile(32, 2);
     },
     Join({kLooked,
           kFound,
           kLetGo,
           {List + kWork, Child + In("Setup.exe"), Close + kWork, "Sleep 50"},
           {OpenRemove + kWork, Final + kWork, List + kWork, Child + In("Setup.exe"), Close + kWork,
            "Sleep 100"},
           {OpenRemove + kWork, Final + kWork, List + kWork},
           Removed(In("Setup.exe")),
           kFolderRemoved,
           kCreated}),
     "",
     {kTemp, kWork}},
    // A running program can't be deleted, and waiting does not change that
    // for long: reported at once.
    {"RunningProgramInsideIsReportedAtOnce",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       fs.Entries[In("Setup.exe")] = MakeEntry(FakeEntry::kFile);
       fs.Entries[In("Setup.exe")].DeleteError = 5;
     },
     Join({kLooked,
           kFound,
           kLetGo,
           {List + kWork, Child + In("Setup.exe"), Final + In("Setup.exe"),
            Mark + In("Setup.exe"), Close + In("Setup.exe"), Close + kWork, Close + kTemp}}),
     "Setup.exe im Arbeitsordner " + kWork +
         " l\xE4sst sich nicht entfernen (Systemfehler 5).",
     {kTemp, kWork, In("Setup.exe")}},
    // Wine opens a Unix link to a folder as that folder; only the handle's
    // final path shows where it went. Nothing is removed through it.
    {"LinkThatOpensAsItsTargetIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       Elsewhere(fs);
       AddEntry(fs, kWork, FakeEntry::kFollowedLink);
       fs.Entries[kWork].Target = kTarget;
     },
     Join({kLooked,
           {Final + kWork},
           kLetGo,
           {Close + kWork, Close + kTemp}}),
     "Der Arbeitsordner " + kWork +
         " ist eine symbolische Verkn\xFCpfung, die sich nicht entfernen l\xE4sst.",
     {kTemp, kWork, kTarget, kTarget + "\\keep.txt"}},
    {"LinkInsideThatOpensAsItsTargetIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       Elsewhere(fs);
       AddEntry(fs, In("linked"), FakeEntry::kFollowedLink);
       fs.Entries[In("linked")].Target = kTarget;
     },
     Join({kLooked,
           kFound,
           kLetGo,
           {List + kWork, Child + In("linked"), Final + In("linked"), Close + In("linked"),
            Close + kWork, Close + kTemp}}),
     "Der Arbeitsordner " + kWork +
         " kann nicht geleert werden: linked ist eine symbolische Verkn\xFCpfung, die sich "
         "nicht entfernen l\xE4sst.",
     {kTemp, kWork, In("linked"), kTarget, kTarget + "\\keep.txt"}},
    // Wine shows a Unix link to a file as a plain file, and removing it
    // through its handle would remove the file it points to.
    {"FileLinkInsideThatOpensAsItsTargetIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       Elsewhere(fs);
       AddEntry(fs, In("version.dll"), FakeEntry::kFollowedLink);
       fs.Entries[In("version.dll")].Target = kTarget + "\\keep.txt";
     },
     Join({kLooked,
           kFound,
           kLetGo,
           {List + kWork, Child + In("version.dll"), Final + In("version.dll"),
            Close + In("version.dll"), Close + kWork, Close + kTemp}}),
     "Der Arbeitsordner " + kWork +
         " kann nicht geleert werden: version.dll ist eine symbolische Verkn\xFCpfung, die sich "
         "nicht entfernen l\xE4sst.",
     {kTemp, kWork, In("version.dll"), kTarget, kTarget + "\\keep.txt"}},
    {"FolderThatCannotBeOpenedIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       fs.OpenErrors[kWork] = 5;
     },
     Join({kLooked, {Close + kTemp}}),
     "Der Arbeitsordner " + kWork +
         " kann nicht ge\xF6"
         "ffnet werden (Systemfehler 5).",
     {kTemp, kWork}},
    {"TemporaryFolderThatCannotBeOpenedIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       fs.OpenErrors[kTemp] = 5;
     },
     {G + kTemp, "OpenFolder " + kTemp + "\\"},
     "Der Arbeitsordner " + kWork + " kann nicht angelegt werden (Systemfehler 5).",
     {kTemp}},
    // TEMP and the links on its way are the user's to choose: the folder is
    // made where they lead at the moment it is opened, and nothing is looked
    // up through them again.
    {"TemporaryFolderThroughALinkIsResolvedOnce",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({"C:\\Real"});
       AddEntry(fs, kTemp, FakeEntry::kFollowedLink);
       fs.Entries[kTemp].Target = "C:\\Real";
     },
     {G + kTemp, "OpenFolder " + kTemp + "\\", Final + kTemp,
      OpenHold + "C:\\Real\\Inst-Setup_Velmora2024_Win64",
      "CreateFolder C:\\Real\\Inst-Setup_Velmora2024_Win64 " + kSddl,
      Final + "C:\\Real\\Inst-Setup_Velmora2024_Win64", Close + kTemp},
     "",
     {kTemp, "C:\\Real", "C:\\Real\\Inst-Setup_Velmora2024_Win64"}},
    {"FolderThatCannotBeCreatedIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       fs.CreateErrors[kWork] = 1307;
     },
     Join({kLooked, {"CreateFolder " + kWork + " " + kSddl, Close + kTemp}}),
     "Der Arbeitsordner " + kWork + " kann nicht angelegt werden (Systemfehler 1307).",
     {kTemp}},
    // The old folder's name stays taken until another program's handle on it
    // is closed (Windows says its deletion is pending, Wine that it exists):
    // waited out.
    {"RemovedFolderStillGoingIsWaitedFor",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       fs.CreateErrors[kWork] = 183;
       fs.CreateErrorTimes = 2;
     },
     Join({kLooked,
           kFound,
           kLetGo,
           {List + kWork},
           kFolderRemoved,
           {"CreateFolder " + kWork + " " + kSddl, "Sleep 50", "CreateFolder " + kWork + " " + kSddl,
            "Sleep 100"},
           kCreated}),
     "",
     {kTemp, kWork}},
    // A folder that is there when none was removed is no pending deletion.
    {"NewFolderThatIsThereAtOnceIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       fs.CreateErrors[kWork] = 183;
     },
     Join({kLooked, {"CreateFolder " + kWork + " " + kSddl, Close + kTemp}}),
     "Der Arbeitsordner " + kWork + " kann nicht angelegt werden (Systemfehler 183).",
     {kTemp}},
    // Made and opened in one call, so nothing can come in between; the
    // handle is checked all the same.
    {"FolderThatIsSomethingElseRightAfterItsCreationIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       Elsewhere(fs);
       fs.AfterCreate = [&fs](const std::string& path) {
         fs.Entries[path].What = FakeEntry::kFollowedLink;
         fs.Entries[path].Target = kTarget;
       };
     },
     Join({kLooked,
           {"CreateFolder " + kWork + " " + kSddl, Final + kWork, Close + kWork, Close + kTemp}}),
     "Der Arbeitsordner " + kWork + " wurde gleich nach dem Anlegen ersetzt.",
     {kTemp, kWork, kTarget, kTarget + "\\keep.txt"}},
};
INSTANTIATE_TEST_SUITE_P(Launcher, FolderStep, testing::ValuesIn(kStepCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FolderStep, WhereAccessListsAreNotShownAFolderItMadeIsMadeAnewNextTime) {
  RecordingFolderCalls fs;
  fs.KeepsAccessLists = false;
  fs.AddFolders({kTemp});
  EstablishWorkFolder(kWork, fs, fs, fs, fs.Progress);
  fs.AddFiles({In("Setup.exe")});
  fs.Calls.clear();
  const HeldFolder held = EstablishWorkFolder(kWork, fs, fs, fs, fs.Progress);
  EXPECT_EQ(fs.Calls, Join({kLooked,
                            kFound,
                            kLetGo,
                            {List + kWork},
                            Removed(In("Setup.exe")),
                            kFolderRemoved,
                            kCreated}));
  EXPECT_EQ(fs.Paths(), (std::set<std::string>{kTemp, kWork}));
}

// Emptying an old folder may take long (tens of thousands of files): each
// entry is a sign of life, which lets the window's messages in.
TEST(FolderStep, EachEntryOfAnOldFolderIsASignOfLife) {
  RecordingFolderCalls fs;
  ForeignFolder(fs);
  const HeldFolder held = EstablishWorkFolder(kWork, fs, fs, fs, fs.Progress);
  EXPECT_EQ(fs.Progress.Waits, 5);  // Readme.txt, Setup.exe, planted.dll, sub, sub\x.dll
  EXPECT_TRUE(fs.Progress.Advanced.empty());
}

TEST(FolderStep, DeeplyNestedOldFolderIsEmptiedLevelByLevel) {
  RecordingFolderCalls fs;
  fs.AddFolders({kTemp, kWork});
  std::string path = kWork;
  for (int level = 0; level < 1000; ++level) {
    path += "\\d";
    AddEntry(fs, path, FakeEntry::kFolder);
  }
  fs.AddFiles({path + "\\deepest.dll"});
  const HeldFolder held = EstablishWorkFolder(kWork, fs, fs, fs, fs.Progress);
  EXPECT_EQ(fs.Paths(), (std::set<std::string>{kTemp, kWork}));
  EXPECT_EQ(fs.OpenHandles(), 1u);
}

TEST(FolderStep, TheHeldFolderIsWhereItsHandleLeads) {
  RecordingFolderCalls fs;
  fs.AddFolders({kTemp});
  const HeldFolder held = EstablishWorkFolder(kWork, fs, fs, fs, fs.Progress);
  EXPECT_EQ(held.FinalPath(), FakeFinalPath(kWork));
}

// Files in the working folder: made new, never through what stood there.
struct FileCase {
  const char* Name;
  std::function<void(RecordingFolderCalls&)> Arrange;
  CallList Calls;         // after the folder step
  std::uint32_t Error;    // what CreateFileIn gives; 0: the file is made
  std::set<std::string> PathsAfter;
};

void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.Name;
}

class CreateFileInFolder : public testing::TestWithParam<FileCase> {};

// The working folder, held, with the calls of its making forgotten.
HeldFolder HeldWorkFolder(RecordingFolderCalls& fs) {
  fs.AddFolders({kTemp, kWork});
  fs.Entries[kWork].Security = ProtectedSecurity();
  HeldFolder folder = EstablishWorkFolder(kWork, fs, fs, fs, fs.Progress);
  fs.Calls.clear();
  return folder;
}

TEST_P(CreateFileInFolder, MakesANewFileOrGivesTheError) {
  const FileCase& c = GetParam();
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  c.Arrange(fs);
  {
    const HeldFile created = CreateFileIn(folder, "velmora.ex_");
    EXPECT_EQ(created.Error, c.Error);
    EXPECT_EQ(static_cast<bool>(created.File), c.Error == 0);
  }
  EXPECT_EQ(fs.Calls, c.Calls);
  EXPECT_EQ(fs.Paths(), c.PathsAfter);
  EXPECT_EQ(fs.OpenHandles(), 1u);  // the folder alone
}

const std::string kFile = In("velmora.ex_");
const std::string kCreate = "CreateNewFile " + kFile;

const FileCase kFileCases[] = {
    {"New", [](RecordingFolderCalls&) {}, {kCreate, Close + kFile}, 0, {kTemp, kWork, kFile}},
    {"OldFileIsRemovedFirst",
     [](RecordingFolderCalls& fs) { fs.AddFile(kFile, {1, 2, 3}); },
     {kCreate, OpenRemove + kFile, Final + kFile, Mark + kFile, Close + kFile, kCreate,
      Close + kFile},
     0,
     {kTemp, kWork, kFile}},
    {"LinkIsRemovedItself",
     [](RecordingFolderCalls& fs) {
       Elsewhere(fs);
       AddEntry(fs, kFile, FakeEntry::kLink);
     },
     {kCreate, OpenRemove + kFile, Final + kFile, Mark + kFile, Close + kFile, kCreate,
      Close + kFile},
     0,
     {kTemp, kWork, kFile, kTarget, kTarget + "\\keep.txt"}},
    // Wine: a Unix link to a file outside. Neither written through nor
    // removed through.
    {"LinkThatOpensAsItsTargetIsLeft",
     [](RecordingFolderCalls& fs) {
       Elsewhere(fs);
       AddEntry(fs, kFile, FakeEntry::kFollowedLink);
       fs.Entries[kFile].Target = kTarget + "\\keep.txt";
     },
     {kCreate, OpenRemove + kFile, Final + kFile, Close + kFile},
     kReachedThroughLink,
     {kTemp, kWork, kFile, kTarget, kTarget + "\\keep.txt"}},
    {"ReadOnlyOldFileIsLeft",
     [](RecordingFolderCalls& fs) {
       fs.AddFile(kFile, {1, 2, 3});
       fs.Entries[kFile].ReadOnly = true;
     },
     {kCreate, OpenRemove + kFile, Final + kFile, Close + kFile},
     5,
     {kTemp, kWork, kFile}},
    {"FolderOfThatNameIsLeft",
     [](RecordingFolderCalls& fs) { fs.AddFolders({kFile}); },
     {kCreate, OpenRemove + kFile, Final + kFile, Close + kFile},
     5,
     {kTemp, kWork, kFile}},
    // A scanner reads the old file for a moment.
    {"OldFileInUseForAWhileIsWaitedFor",
     [](RecordingFolderCalls& fs) {
       fs.AddFile(kFile, {1, 2, 3});
       fs.Entries[kFile].InUseError = 32;
       fs.Entries[kFile].InUseTimes = 2;
     },
     {kCreate, OpenRemove + kFile, "Sleep 50", kCreate, OpenRemove + kFile, "Sleep 100", kCreate,
      OpenRemove + kFile, Final + kFile, Mark + kFile, Close + kFile, kCreate, Close + kFile},
     0,
     {kTemp, kWork, kFile}},
    {"OldFileInUseLongerThanTheBoundIsGivenUp",
     [](RecordingFolderCalls& fs) {
       fs.AddFile(kFile, {1, 2, 3});
       fs.Entries[kFile].InUseError = 32;
       fs.Entries[kFile].InUseTimes = -1;
     },
     Join({Retried({kCreate, OpenRemove + kFile}, {kCreate, OpenRemove + kFile}),
           {"HolderOf " + kFile}}),
     32,
     {kTemp, kWork, kFile}},
    // Its deletion waits for another handle: the new file can come only then;
    // past the bound, who holds it is asked.
    {"DeletionStillPendingIsWaitedFor",
     [](RecordingFolderCalls& fs) {
       fs.CreateErrors[kFile] = 303;
       fs.AfterCreate = nullptr;
     },
     Join({Retried({kCreate}, {kCreate}), {"HolderOf " + kFile}}),
     303,
     {kTemp, kWork}},
    {"FullDiskIsFinalAtOnce",
     [](RecordingFolderCalls& fs) { fs.CreateErrors[kFile] = 112; },
     {kCreate},
     112,
     {kTemp, kWork}},
};
INSTANTIATE_TEST_SUITE_P(Launcher, CreateFileInFolder, testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct HoldCase {
  const char* Name;
  std::function<void(RecordingFolderCalls&)> Arrange;
  CallList Calls;
  std::uint32_t Error;
};

void PrintTo(const HoldCase& c, std::ostream* out) {
  *out << c.Name;
}

class HoldFileInFolder : public testing::TestWithParam<HoldCase> {};

TEST_P(HoldFileInFolder, HoldsOnlyTheFileItself) {
  const HoldCase& c = GetParam();
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  c.Arrange(fs);
  {
    const HeldFile held = HoldFileIn(folder, "Setup.exe");
    EXPECT_EQ(held.Error, c.Error);
    EXPECT_EQ(static_cast<bool>(held.File), c.Error == 0);
  }
  EXPECT_EQ(fs.Calls, c.Calls);
  EXPECT_EQ(fs.OpenHandles(), 1u);
}

const std::string kSetup = In("Setup.exe");
const std::string OpenHoldFile = "OpenEntry holdfile ";

const HoldCase kHoldCases[] = {
    {"File",
     [](RecordingFolderCalls& fs) { fs.AddFiles({kSetup}); },
     {OpenHoldFile + kSetup, Final + kSetup, Close + kSetup},
     0},
    {"Missing", [](RecordingFolderCalls&) {}, {OpenHoldFile + kSetup}, 2},
    // Held as itself, a link would be started as its target.
    {"Link",
     [](RecordingFolderCalls& fs) {
       Elsewhere(fs);
       AddEntry(fs, kSetup, FakeEntry::kLink);
     },
     {OpenHoldFile + kSetup, Final + kSetup, Close + kSetup},
     kReachedThroughLink},
    {"LinkThatOpensAsItsTarget",
     [](RecordingFolderCalls& fs) {
       Elsewhere(fs);
       AddEntry(fs, kSetup, FakeEntry::kFollowedLink);
       fs.Entries[kSetup].Target = kTarget + "\\keep.txt";
     },
     {OpenHoldFile + kSetup, Final + kSetup, Close + kSetup},
     kReachedThroughLink},
    {"Folder",
     [](RecordingFolderCalls& fs) { fs.AddFolders({kSetup}); },
     {OpenHoldFile + kSetup, Final + kSetup, Close + kSetup},
     5},
    // Someone holds it without read sharing for a moment.
    {"HeldExclusivelyForAWhile",
     [](RecordingFolderCalls& fs) {
       fs.AddFiles({kSetup});
       fs.Entries[kSetup].InUseError = 32;
       fs.Entries[kSetup].InUseTimes = 1;
       fs.Entries[kSetup].Exclusive = true;
     },
     {OpenHoldFile + kSetup, "Sleep 50", OpenHoldFile + kSetup, Final + kSetup, Close + kSetup},
     0},
    {"DeniedByItsAccessList",
     [](RecordingFolderCalls& fs) {
       fs.AddFiles({kSetup});
       fs.OpenErrors[kSetup] = 5;
     },
     {OpenHoldFile + kSetup},
     5},
};
INSTANTIATE_TEST_SUITE_P(Launcher, HoldFileInFolder, testing::ValuesIn(kHoldCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct ItselfCase {
  const char* Name;
  std::wstring Entry;
  bool Itself;
};

void PrintTo(const ItselfCase& c, std::ostream* out) {
  *out << c.Name;
}

class EntryItself : public testing::TestWithParam<ItselfCase> {};

TEST_P(EntryItself, OnlyTheNameInThatFolder) {
  EXPECT_EQ(IsEntryItself(GetParam().Entry, L"\\\\?\\C:\\Temp\\Inst", L"Setup.exe"),
            GetParam().Itself);
}

// A drive's root ends in its separator already.
TEST(EntryItself, InARootFolder) {
  EXPECT_TRUE(IsEntryItself(L"\\\\?\\Q:\\Inst", L"\\\\?\\Q:\\", L"Inst"));
  EXPECT_FALSE(IsEntryItself(L"\\\\?\\Q:\\\\Inst", L"\\\\?\\Q:\\", L"Inst"));
  EXPECT_FALSE(IsEntryItself(L"\\\\?\\Q:\\x\\Inst", L"\\\\?\\Q:\\", L"Inst"));
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, EntryItself,
    testing::Values(ItselfCase{"Same", L"\\\\?\\C:\\Temp\\Inst\\Setup.exe", true},
                    ItselfCase{"NameInOtherCase", L"\\\\?\\C:\\Temp\\Inst\\SETUP.EXE", true},
                    ItselfCase{"Elsewhere", L"\\\\?\\Z:\\tmp\\victim", false},
                    ItselfCase{"SiblingInTheSameFolder", L"\\\\?\\C:\\Temp\\Inst\\Setup.ex_",
                               false},
                    ItselfCase{"Deeper", L"\\\\?\\C:\\Temp\\Inst\\x\\Setup.exe", false},
                    ItselfCase{"FolderPartInOtherCase", L"\\\\?\\C:\\TEMP\\Inst\\Setup.exe",
                               false},
                    ItselfCase{"LongerName", L"\\\\?\\C:\\Temp\\Inst\\Setup.exe2", false},
                    ItselfCase{"FolderItself", L"\\\\?\\C:\\Temp\\Inst", false},
                    ItselfCase{"NoSeparator", L"\\\\?\\C:\\Temp\\InstXSetup.exe", false}),
    [](const auto& info) { return std::string(info.param.Name); });

struct SecurityCase {
  const char* Name;
  FolderSecurity Security;
  bool Protected;
};

void PrintTo(const SecurityCase& c, std::ostream* out) {
  *out << c.Name;
}

FolderSecurity With(FolderSecurity security, const std::function<void(FolderSecurity&)>& change) {
  change(security);
  return security;
}

class ShownProtectedCase : public testing::TestWithParam<SecurityCase> {};

TEST_P(ShownProtectedCase, OnlyAFolderThatNobodyElseCanChange) {
  EXPECT_EQ(ShownProtected(GetParam().Security), GetParam().Protected);
}

const SecurityCase kSecurityCases[] = {
    {"AsTheLauncherMakesIt", ProtectedSecurity(), true},
    {"OwnedBySystem", With(ProtectedSecurity(), [](auto& s) { s.Owner = "S-1-5-18"; }), true},
    {"DeniedEntriesDoNoHarm",
     With(ProtectedSecurity(),
          [](auto& s) {
            s.Dacl.push_back({1, 3, 0x001F01FF, "S-1-1-0"});
          }),
     true},
    {"GenericReadAndExecuteForUsers",
     With(ProtectedSecurity(),
          [](auto& s) {
            s.Dacl.push_back({0, 0x0B, 0xA0000000, "S-1-5-32-545"});
          }),
     true},
    {"AsWineReadsItBack", WineSecurity(), false},
    {"OwnedByTheUser", With(ProtectedSecurity(), [](auto& s) { s.Owner = "S-1-5-21-1-2-3-1001"; }),
     false},
    {"InheritedFromTheTemporaryFolder",
     With(ProtectedSecurity(), [](auto& s) { s.DaclProtected = false; }), false},
    {"NullAccessList",
     With(ProtectedSecurity(),
          [](auto& s) {
            s.HasDacl = false;
            s.Dacl.clear();
          }),
     false},
    {"UsersMayWrite",
     With(ProtectedSecurity(),
          [](auto& s) {
            s.Dacl.push_back({0, 3, 0x001301BF, "S-1-5-32-545"});
          }),
     false},
    {"CreatorOwnerGetsFullAccess",
     With(ProtectedSecurity(),
          [](auto& s) {
            s.Dacl.push_back({0, 0x0B, 0x10000000, "S-1-3-0"});
          }),
     false},
    {"EveryoneMayDelete",
     With(ProtectedSecurity(),
          [](auto& s) {
            s.Dacl.push_back({0, 3, 0x00010000, "S-1-1-0"});
          }),
     false},
    {"EntryOfAnotherKind",
     With(ProtectedSecurity(),
          [](auto& s) {
            s.Dacl.push_back({9, 3, 0x001200A9, ""});
          }),
     false},
    {"CouldNotBeRead", With(ProtectedSecurity(), [](auto& s) { s.Error = 5; }), false},
};
INSTANTIATE_TEST_SUITE_P(Launcher, ShownProtectedCase, testing::ValuesIn(kSecurityCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(CreateFileInFolder, NamesWhoHoldsTheFileWhereTheRestartManagerKnows) {
  RecordingFolderCalls fs;
  const HeldFolder folder = HeldWorkFolder(fs);
  fs.AddFile(kFile, {1, 2, 3});
  fs.Entries[kFile].InUseError = 33;
  fs.Entries[kFile].InUseTimes = -1;
  fs.Holders[kFile] = FileHolder{"scanner.exe", 12};
  const HeldFile created = CreateFileIn(folder, "velmora.ex_");
  EXPECT_EQ(created.Error, 33u);
  EXPECT_EQ(created.HeldBy, "\n" + kFile + " wird von scanner.exe (Prozess 12) benutzt.");
}

// Nothing is asked, and nothing added, for a refusal that is not a sharing
// or lock violation.
TEST(HolderLine, OnlyForASharingOrLockViolation) {
  RecordingFolderCalls fs;
  fs.Holders["C:\\x"] = FileHolder{"p.exe", 1};
  EXPECT_EQ(HolderLine(fs, L"\\\\?\\C:\\x", "x", 32), "\nx wird von p.exe (Prozess 1) benutzt.");
  EXPECT_EQ(HolderLine(fs, L"\\\\?\\C:\\x", "x", 33), "\nx wird von p.exe (Prozess 1) benutzt.");
  fs.Calls.clear();
  EXPECT_EQ(HolderLine(fs, L"\\\\?\\C:\\x", "x", 5), "");
  EXPECT_EQ(HolderLine(fs, L"\\\\?\\C:\\x", "x", 0), "");
  EXPECT_TRUE(fs.Calls.empty());
  EXPECT_EQ(HolderLine(fs, L"\\\\?\\C:\\y", "y", 32), "");
}

}  // namespace
