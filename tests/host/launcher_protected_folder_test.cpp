// The folder step's decisions, each with the exact calls it makes, run
// against the recording fake of the folder calls: what the launcher does with
// a working folder that is missing, its own, someone else's, a link or a
// file, and how it removes an old one without following any link.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "launcher/launcher_exceptions.h"
#include "launcher/protected_folder.h"
#include "recording_folder_support.h"

namespace {

// These paths exist only as keys in the fake's Entries. kWork lies directly under kTemp, so a case
// can leave out the parent as well, while kTarget lies outside both and shows whether a removal
// has strayed through a link.
const std::string kTemp = "C:\\Temp";
const std::string kWork = "C:\\Temp\\Inst-Setup_Velmora2024_Win64";
const std::string kTarget = "C:\\Elsewhere";
// Spelled out rather than taken from the header: this is the access list
// that the folder must get.
const std::string kSddl = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;AU)";

std::string In(const std::string& name) {
  return kWork + "\\" + name;
}

// Each prefix ends in a space, so prefix plus path gives the whole text that the fake is expected
// to record; the lists are compared word for word. These strings must stay above the call lists
// below, because constants in one source file are initialised in the order they are defined.
const std::string G = "GetFileAttributesA ";
const std::string OpenHold = "OpenEntry hold ";
const std::string OpenRemove = "OpenEntry remove ";
const std::string Child = "OpenChild ";
const std::string List = "ListFolder ";
const std::string Security = "ReadSecurity ";
const std::string Mark = "MarkForDeletion ";
const std::string Close = "CloseEntry ";

using CallList = std::vector<std::string>;

// Flattens the parts in the order given, so a case reads as a sequence of phases: Join({kLooked,
// kCreated}) gives two calls and then three, five in all.
CallList Join(std::initializer_list<CallList> parts) {
  CallList all;
  for (const CallList& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The temporary folder is there; the working folder is looked at.
const CallList kLooked = {G + kTemp, OpenHold + kWork};
// It was there but is not kept: let go, then opened again to be removed.
const CallList kLetGo = {Close + kWork, OpenRemove + kWork, G + kWork};
// Created with the access list, then held.
const CallList kCreated = {"CreateDirectoryWithSecurity " + kWork + " " + kSddl, OpenHold + kWork,
                           G + kWork};
// A file or link inside, removed through its own handle.
CallList Removed(const std::string& path) {
  // The mark needs the open handle, so it comes before the close. A folder inside can't use this
  // helper: its listing and the removal of its contents come between opening and marking it.
  return {Child + path, Mark + path, Close + path};
}
// The folder itself, removed once it is empty.
const CallList kFolderRemoved = {Mark + kWork, Close + kWork};

// Gives the entry the access list as Wine reads it back, which ShownProtected refuses, so a
// working folder added this way is never kept. An entry already at this path is replaced.
void AddEntry(RecordingFolderCalls& fs, const std::string& path, FakeEntry::Kind kind) {
  fs.Entries[path] = FakeEntry{kind, WineSecurity()};
}

// The working folder as an earlier run left it where access lists can't be
// shown (Wine), or where someone else made it first.
void ForeignFolder(RecordingFolderCalls& fs) {
  // The subfolder with its own file makes the removal go down a level and come back up before it
  // can mark that subfolder.
  fs.AddFolders({kTemp, kWork});
  fs.AddFiles({In("Readme.txt"), In("Setup.exe"), In("planted.dll"), In("sub\\x.dll")});
  AddEntry(fs, In("sub"), FakeEntry::kFolder);
}

// A folder elsewhere, which a link points to; it must stay as it is.
void Elsewhere(RecordingFolderCalls& fs) {
  // The cases that use this repeat both paths in PathsAfter, so a removal that went through the
  // link would fail there as well as in the calls.
  fs.AddFolders({kTarget});
  fs.AddFiles({kTarget + "\\keep.txt"});
}

// One row is one run of the step on a fresh fake. Calls leaves out the final close of a held
// folder, since the test compares the list before letting go.
struct StepCase {
  const char* Name;
  std::function<void(RecordingFolderCalls&)> Arrange;
  CallList Calls;       // up to the end of the step, the folder still held
  std::string Failure;  // the EOSError's message; empty when the folder is held
  std::set<std::string> PathsAfter;
};

// GoogleTest finds this through the namespace of StepCase, so it has to stay beside the struct;
// without it a failing case would be printed as raw bytes.
void PrintTo(const StepCase& c, std::ostream* out) {
  *out << c.Name;
}

class FolderStep : public testing::TestWithParam<StepCase> {};

// Runs the step inside an inner block, so that the state with the folder held and the state after
// letting go can be checked separately.
TEST_P(FolderStep, MakesExactlyTheseCalls) {
  const StepCase& c = GetParam();
  RecordingFolderCalls fs;
  c.Arrange(fs);
  {
    // Declared outside the try block so that a successful result outlives it. If the step throws,
    // this stays empty, and the handle count below must then be 0.
    HeldEntry held;
    try {
      held = EstablishWorkFolder(kWork, fs);
      // Reached only when nothing was thrown, so a case that expects a message fails here. In the
      // other direction, an unexpected EOSError fails in the handler, because its message isn't
      // empty.
      EXPECT_EQ(c.Failure, "") << "no report";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Message(), c.Failure);
    }
    EXPECT_EQ(fs.Calls, c.Calls);
    EXPECT_EQ(fs.Paths(), c.PathsAfter);
    // A step that fails must have closed every handle it opened on the way; one that succeeds
    // keeps exactly the working folder's.
    EXPECT_EQ(fs.OpenHandles(), held ? 1u : 0u);
  }
  // Let go when the run ends.
  EXPECT_EQ(fs.OpenHandles(), 0u);
  // The close that Calls leaves out is checked here. After a failure nothing is held, so the last
  // call depends on the case.
  if (c.Failure.empty()) {
    EXPECT_EQ(fs.Calls.back(), Close + kWork);
  }
}

// Seven tries in all, the first six each followed by its pause.
CallList Retried(const CallList& first_try, const CallList& later_try) {
  // The first try has its own list because it may already remove something: in the case below
  // Readme.txt goes in the first try, and later tries meet only Setup.exe. No pause follows the
  // last try.
  CallList all = first_try;
  for (const std::uint32_t pause : kRemoveRetryDelaysMs) {
    all.push_back("Sleep " + std::to_string(pause));
    all.insert(all.end(), later_try.begin(), later_try.end());
  }
  return all;
}

// Each Name becomes part of a test name, so it must be unique and made of letters, digits or
// underscores. The table uses the call lists above and must stay below them.
const StepCase kStepCases[] = {
    {"Missing",
     [](RecordingFolderCalls& fs) { fs.AddFolders({kTemp}); },
     Join({kLooked, kCreated}),
     "",
     {kTemp, kWork}},
    {"MissingWithTheTemporaryFolder",
     [](RecordingFolderCalls&) {},
     // The parent gets default security; only the working folder gets the list.
     Join({{G + kTemp, "CreateDirectoryA " + kTemp, OpenHold + kWork}, kCreated}),
     "",
     {kTemp, kWork}},
    {"ProtectedIsKeptWithWhatIsInIt",
     [](RecordingFolderCalls& fs) {
       // The parent has a list that would not pass, yet the folder is kept: only the working
       // folder's security is read.
       fs.Entries[kTemp] = FakeEntry{FakeEntry::kFolder, WineSecurity()};
       fs.Entries[kWork] = FakeEntry{FakeEntry::kFolder, ProtectedSecurity()};
       fs.AddFiles({In("Setup.exe")});
     },
     Join({kLooked, {G + kWork, Security + kWork}}),
     "",
     {kTemp, kWork, In("Setup.exe")}},
    {"UnprotectedIsEmptiedRemovedAndMadeAnew",
     ForeignFolder,
     Join({kLooked,
           {G + kWork, Security + kWork},
           kLetGo,
           {List + kWork},
           Removed(In("Readme.txt")),
           Removed(In("Setup.exe")),
           Removed(In("planted.dll")),
           {Child + In("sub"), List + In("sub")},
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
       // The attributes alone settle this case: security is not read and nothing is listed, and
       // the link is marked through its own handle.
       AddEntry(fs, kWork, FakeEntry::kLink);
     },
     Join({kLooked, {G + kWork}, kLetGo, kFolderRemoved, kCreated}),
     "",
     {kTemp, kWork, kTarget, kTarget + "\\keep.txt"}},
    {"LinkInsideIsRemovedItself",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       Elsewhere(fs);
       // The link gets the same three calls as a file. A ListFolder on it would mean that the step
       // had gone into the target.
       AddEntry(fs, In("link"), FakeEntry::kLink);
     },
     Join({kLooked,
           {G + kWork, Security + kWork},
           kLetGo,
           {List + kWork},
           Removed(In("link")),
           kFolderRemoved,
           kCreated}),
     "",
     {kTemp, kWork, kTarget, kTarget + "\\keep.txt"}},
    {"FileInTheWayIsLeftAndReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       // The file is closed and never opened for removal, so it is still in PathsAfter.
       fs.AddFiles({kWork});
     },
     Join({kLooked, {G + kWork, Close + kWork}}),
     "Der Arbeitsordner " + kWork +
         " kann nicht angelegt werden: an seiner Stelle steht eine Datei.",
     {kTemp, kWork}},
    {"FileStillInUseAfterEveryPauseIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       fs.AddFiles({In("Readme.txt")});
       // Error 32 is given at every opening here, as -1 sets no end to it. The refused child has
       // no handle to close, but the folder itself is closed before each pause and opened afresh
       // after it.
       fs.Entries[In("Setup.exe")] = FakeEntry{FakeEntry::kFile, {}, 32, -1};
     },
     Join({kLooked,
           {G + kWork, Security + kWork, Close + kWork},
           Retried(Join({{OpenRemove + kWork, G + kWork, List + kWork},
                         Removed(In("Readme.txt")),
                         {Child + In("Setup.exe"), Close + kWork}}),
                   {OpenRemove + kWork, G + kWork, List + kWork, Child + In("Setup.exe"),
                    Close + kWork})}),
     "Der Arbeitsordner " + kWork +
         " kann nicht geleert werden: Setup.exe l\xE4sst sich nicht entfernen (Systemfehler 32).",
     {kTemp, kWork, In("Setup.exe")}},
    {"FileInUseForAWhileIsWaitedFor",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       // Refused twice, then opened: tries one and two end in pauses of 100 and 200, and the third
       // removes the file. The pauses are written out here, whereas Retried takes them from the
       // header.
       fs.Entries[In("Setup.exe")] = FakeEntry{FakeEntry::kFile, {}, 32, 2};
     },
     Join({kLooked,
           {G + kWork, Security + kWork},
           kLetGo,
           {List + kWork, Child + In("Setup.exe"), Close + kWork, "Sleep 100"},
           {OpenRemove + kWork, G + kWork, List + kWork, Child + In("Setup.exe"), Close + kWork,
            "Sleep 200"},
           {OpenRemove + kWork, G + kWork, List + kWork},
           Removed(In("Setup.exe")),
           kFolderRemoved,
           kCreated}),
     "",
     {kTemp, kWork}},
    // Wine opens a Unix link to a folder as that folder; only the name shows
    // the link. Nothing is removed through it.
    {"LinkThatOpensAsItsTargetIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       // The second look, through the handle opened for removal, still shows a link, so the step
       // closes without marking; a mark would fall on the target. No pause follows, as this is not
       // retried.
       AddEntry(fs, kWork, FakeEntry::kFollowedLink);
     },
     Join({kLooked, {G + kWork}, kLetGo, {Close + kWork}}),
     "Der Arbeitsordner " + kWork +
         " ist eine symbolische Verkn\xFCpfung, die sich nicht entfernen l\xE4sst.",
     {kTemp, kWork}},
    {"LinkInsideThatOpensAsItsTargetIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       AddEntry(fs, In("linked"), FakeEntry::kFollowedLink);
       // This file is reached through the link. It survives because the linked folder is closed
       // without being listed or marked.
       fs.AddFiles({In("linked\\victim.txt")});
     },
     Join({kLooked,
           {G + kWork, Security + kWork},
           kLetGo,
           {List + kWork, Child + In("linked"), Close + In("linked"), Close + kWork}}),
     "Der Arbeitsordner " + kWork +
         " kann nicht geleert werden: linked ist eine symbolische Verkn\xFCpfung, die sich "
         "nicht entfernen l\xE4sst.",
     {kTemp, kWork, In("linked"), In("linked\\victim.txt")}},
    {"FolderThatCannotBeOpenedIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp, kWork});
       // No handle was obtained, so no close follows. The message below is split after \xF6
       // because a hex escape takes in every hex digit that follows, and the next letters are f.
       fs.OpenErrors[kWork] = 5;
     },
     kLooked,
     "Der Arbeitsordner " + kWork +
         " kann nicht ge\xF6"
         "ffnet werden (Systemfehler 5).",
     {kTemp, kWork}},
    {"FolderThatCannotBeCreatedIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       // The error number must reach the message unchanged. With no folder made, there is nothing
       // to hold and no further call.
       fs.CreateErrors[kWork] = 1307;
     },
     Join({kLooked, {"CreateDirectoryWithSecurity " + kWork + " " + kSddl}}),
     "Der Arbeitsordner " + kWork + " kann nicht angelegt werden (Systemfehler 1307).",
     {kTemp}},
    {"FolderReplacedRightAfterItsCreationIsReported",
     [](RecordingFolderCalls& fs) {
       fs.AddFolders({kTemp});
       // Swaps the new folder for a link before the step looks at it again, which is why kCreated
       // ends with a look at the attributes. The link is only let go, not removed.
       fs.AfterCreate = [&fs] { fs.Entries[kWork].What = FakeEntry::kLink; };
     },
     Join({kLooked, kCreated, {Close + kWork}}),
     "Der Arbeitsordner " + kWork + " wurde gleich nach dem Anlegen ersetzt.",
     {kTemp, kWork}},
};
INSTANTIATE_TEST_SUITE_P(Launcher, FolderStep, testing::ValuesIn(kStepCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Without a list that can be read back, the step can't tell its own folder from a foreign one, so
// it empties and remakes it.
TEST(FolderStep, WhereAccessListsAreNotShownAFolderItMadeIsMadeAnewNextTime) {
  RecordingFolderCalls fs;
  fs.KeepsAccessLists = false;
  fs.AddFolders({kTemp});
  // The result is dropped, so the folder is let go at the end of this statement and the second run
  // starts with no handle open.
  EstablishWorkFolder(kWork, fs);
  fs.AddFiles({In("Setup.exe")});
  // Leaves only the second run's calls for the comparison.
  fs.Calls.clear();
  const HeldEntry held = EstablishWorkFolder(kWork, fs);
  EXPECT_EQ(fs.Calls, Join({kLooked,
                            {G + kWork, Security + kWork},
                            kLetGo,
                            {List + kWork},
                            Removed(In("Setup.exe")),
                            kFolderRemoved,
                            kCreated}));
  EXPECT_EQ(fs.Paths(), (std::set<std::string>{kTemp, kWork}));
}

// A thousand levels make a path of over 2000 characters. Only the outcome is compared: nothing old
// is left, and no handle from any level stays open.
TEST(FolderStep, DeeplyNestedOldFolderIsEmptiedLevelByLevel) {
  RecordingFolderCalls fs;
  fs.AddFolders({kTemp, kWork});
  std::string path = kWork;
  for (int level = 0; level < 1000; ++level) {
    path += "\\d";
    AddEntry(fs, path, FakeEntry::kFolder);
  }
  fs.AddFiles({path + "\\deepest.dll"});
  const HeldEntry held = EstablishWorkFolder(kWork, fs);
  EXPECT_EQ(fs.Paths(), (std::set<std::string>{kTemp, kWork}));
  EXPECT_EQ(fs.OpenHandles(), 1u);
}

struct SecurityCase {
  const char* Name;
  FolderSecurity Security;
  bool Protected;
};

void PrintTo(const SecurityCase& c, std::ostream* out) {
  *out << c.Name;
}

// Works on its own copy, so each case is a known list with one aspect changed, and that aspect
// alone decides the expected answer.
FolderSecurity With(FolderSecurity security, const std::function<void(FolderSecurity&)>& change) {
  change(security);
  return security;
}

class ShownProtectedCase : public testing::TestWithParam<SecurityCase> {};

// ShownProtected judges the security data alone, so no fake is needed.
TEST_P(ShownProtectedCase, OnlyAFolderThatNobodyElseCanChange) {
  EXPECT_EQ(ShownProtected(GetParam().Security), GetParam().Protected);
}

// The refused cases cover owner, inheritance, missing list, rights, kind of entry and a failed
// read. The last one keeps otherwise good data and sets only Error, so the error must count by
// itself.
const SecurityCase kSecurityCases[] = {
    {"AsTheLauncherMakesIt", ProtectedSecurity(), true},
    {"OwnedBySystem", With(ProtectedSecurity(), [](auto& s) { s.Owner = "S-1-5-18"; }), true},
    {"DeniedEntriesDoNoHarm",
     With(ProtectedSecurity(),
          [](auto& s) {
            // A denying entry only takes rights away, so its wide mask must not be counted as a
            // grant.
            s.Dacl.push_back({1, 3, 0x001F01FF, "S-1-1-0"});
          }),
     true},
    {"GenericReadAndExecuteForUsers",
     With(ProtectedSecurity(),
          [](auto& s) {
            // Generic rights are separate high bits, 0x80000000 for reading and 0x20000000 for
            // executing, so the check must know them as well as the specific ones.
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
            // In Windows a missing list grants everyone full access, unlike an empty one, so
            // having no entries to object to must not pass.
            s.HasDacl = false;
            s.Dacl.clear();
          }),
     false},
    {"UsersMayWrite",
     With(ProtectedSecurity(),
          [](auto& s) {
            // Compared with the permitted 0x001200A9, this mask adds the bits 0x00010116, among
            // them the delete right 0x00010000 that a case below tests alone.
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
            // A single right to delete is enough to refuse, even without any right to write.
            s.Dacl.push_back({0, 3, 0x00010000, "S-1-1-0"});
          }),
     false},
    {"EntryOfAnotherKind",
     With(ProtectedSecurity(),
          [](auto& s) {
            // The mask is the harmless 0x001200A9, so the refusal doesn't come from the rights: a
            // kind of entry that the check doesn't know counts against the folder.
            s.Dacl.push_back({9, 3, 0x001200A9, ""});
          }),
     false},
    {"CouldNotBeRead", With(ProtectedSecurity(), [](auto& s) { s.Error = 5; }), false},
};
INSTANTIATE_TEST_SUITE_P(Launcher, ShownProtectedCase, testing::ValuesIn(kSecurityCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
