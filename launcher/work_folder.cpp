#include "launcher/work_folder.h"

#include <optional>
#include <utility>

#include "launcher/launcher_exceptions.h"
#include "launcher/retry.h"

namespace {

constexpr std::uint8_t kAccessAllowedAce = 0;
constexpr std::uint8_t kAccessDeniedAce = 1;

// Why an old working folder could not be removed.
struct RemoveFailure {
  std::string Entry;        // its path inside the folder; empty: the folder itself
  std::uint32_t Error = 0;  // 0: a link that can't be removed without its target
  std::wstring FinalPath;   // where the entry really is, when known
  // Its removal went through, but it is still there: another program still
  // has it open (its folder then says that it is not empty).
  bool StillThere = false;
};

// Each report leads with the cause: the entry and what the system said of
// it, then where it is, then who holds it where the Restart Manager knows.
std::string RemoveMessage(const std::string& folder, const RemoveFailure& failure,
                          EntryCalls& entries) {
  const std::string head = "Der Arbeitsordner " + folder;
  if (failure.Error == 0) {
    const std::string link =
        " ist eine symbolische Verkn\xFCpfung, die sich nicht entfernen l\xE4sst.";
    return failure.Entry.empty() ? head + link
                                 : head + " kann nicht geleert werden: " + failure.Entry + link;
  }
  if (failure.Entry.empty())
    return head + " l\xE4sst sich nicht entfernen " + SystemErrorText(failure.Error) + ".";
  return failure.Entry + " im Arbeitsordner " + folder +
         (failure.StillThere ? " wird noch benutzt und" : "") + " l\xE4sst sich nicht entfernen " +
         SystemErrorText(failure.Error) + "." +
         HolderLine(entries, failure.FinalPath, failure.Entry, failure.Error);
}

[[noreturn]] void ThrowFileInTheWay(const std::string& folder) {
  throw EOSError("Der Arbeitsordner " + folder +
                 " kann nicht angelegt werden: an seiner Stelle steht eine Datei.");
}

// A refusal of the working folder itself: one that another program's handle
// causes says so first.
[[noreturn]] void ThrowRefused(const std::string& folder, const char* action, std::uint32_t error,
                               const std::string& held_by) {
  throw EOSError("Der Arbeitsordner " + folder +
                 (IsTransient(error) ? " wird von einem anderen Programm benutzt und" : "") +
                 action + SystemErrorText(error) + "." + held_by);
}

[[noreturn]] void ThrowCannotOpen(const std::string& folder, std::uint32_t error,
                                  const std::string& held_by = {}) {
  ThrowRefused(folder,
               " kann nicht ge\xF6"
               "ffnet werden ",
               error, held_by);
}

[[noreturn]] void ThrowCannotCreate(const std::string& folder, std::uint32_t error,
                                    const std::string& held_by = {}) {
  ThrowRefused(folder, " kann nicht angelegt werden ", error, held_by);
}

// A folder open on the way, and where it really is: the base of relative
// opens while the working folder is looked at, emptied and made.
struct OpenFolder {
  UniqueEntry Handle;
  std::wstring FinalPath;
};

// What is still in the open folder `folder` (at `path` inside the working
// folder, where the file system has it at `final_path`) after every entry in
// it was removed and the folder itself could not be (`error`): the first
// entry that is left, which another program still holds, or the folder.
RemoveFailure LeftIn(const UniqueEntry& folder, const std::wstring& final_path,
                     const std::string& path, std::uint32_t error, WorkFolderCalls& calls) {
  const FolderListing left = calls.ListFolder(folder);
  if (left.Error != 0 || left.Entries.empty()) return RemoveFailure{path, error, {}};
  const ListedEntry& entry = left.Entries.front();
  return RemoveFailure{path.empty() ? entry.DisplayName : path + "\\" + entry.DisplayName, error,
                       Joined(final_path, entry.Name), true};
}

// Marks the emptied folder for deletion; what is still in it where that is
// refused as not empty.
std::optional<RemoveFailure> RemoveEmptied(const UniqueEntry& folder,
                                           const std::wstring& final_path, const std::string& path,
                                           WorkFolderCalls& calls, EntryCalls& entries) {
  const std::uint32_t error = entries.MarkForDeletion(folder);
  if (error == 0) return std::nullopt;  // letting it go removes it
  if (error == kErrorDirectoryNotEmpty) return LeftIn(folder, final_path, path, error, calls);
  return RemoveFailure{path, error, {}};
}

// Removes everything inside the open folder `top` (whose final path is
// `top_final`), depth first, each entry opened inside its own folder and
// removed through its handle; every folder on the way stays open (and so in
// place) until it is empty and removed. A loop over an explicit stack of
// levels, not recursion: an old folder may be nested as deep as the file
// system allows. Each entry tells `progress` that the run is busy.
std::optional<RemoveFailure> EmptyFolder(const UniqueEntry& top, const std::wstring& top_final,
                                         WorkFolderCalls& calls, EntryCalls& entries,
                                         Progress& progress) {
  struct Level {
    OpenFolder Folder;  // no handle for `top`, which the caller holds
    std::string Path;
    std::vector<ListedEntry> Entries;
    std::size_t Next = 0;
  };
  FolderListing listing = calls.ListFolder(top);
  if (listing.Error != 0) return RemoveFailure{"", listing.Error, {}};
  std::vector<Level> levels;
  levels.push_back(Level{OpenFolder{UniqueEntry(), top_final}, "", std::move(listing.Entries)});

  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.Next == level.Entries.size()) {
      if (level.Folder.Handle) {
        if (std::optional<RemoveFailure> failure = RemoveEmptied(
                level.Folder.Handle, level.Folder.FinalPath, level.Path, calls, entries))
          return failure;
      }
      levels.pop_back();  // letting the folder go removes it
      continue;
    }
    progress.Waiting();
    const ListedEntry& entry = level.Entries[level.Next++];
    std::string path =
        level.Path.empty() ? entry.DisplayName : level.Path + "\\" + entry.DisplayName;
    FoundEntry child = OpenEntryIn(entries, level.Folder.Handle ? level.Folder.Handle : top,
                                   level.Folder.FinalPath, entry.Name, OpenFor::kRemove);
    if (child.Missing) continue;  // gone meanwhile
    if (child.Error != 0) {
      // Who holds it is asked only where the open itself was refused.
      std::wstring where =
          child.Opened ? std::wstring() : Joined(level.Folder.FinalPath, entry.Name);
      return RemoveFailure{std::move(path), child.Error, std::move(where)};
    }
    switch (child.Kind) {
      case EntryKind::kFollowedLink:
        return RemoveFailure{std::move(path), 0, {}};
      case EntryKind::kFolder: {
        FolderListing inner = calls.ListFolder(child.Handle);
        if (inner.Error != 0) return RemoveFailure{std::move(path), inner.Error, {}};
        // `level` is not used after this: the push may move it.
        levels.push_back(Level{OpenFolder{std::move(child.Handle), std::move(child.FinalPath)},
                               std::move(path), std::move(inner.Entries)});
        continue;
      }
      case EntryKind::kFile:
      case EntryKind::kLink:
        if (const std::uint32_t error = entries.MarkForDeletion(child.Handle))
          return RemoveFailure{std::move(path), error, std::move(child.FinalPath)};
        break;  // letting it go removes it
    }
  }
  return std::nullopt;
}

// One try at removing the entry `name` of `parent` with everything in it.
std::optional<RemoveFailure> TryRemoveFolder(const OpenFolder& parent, const std::wstring& name,
                                             const std::string& folder, WorkFolderCalls& calls,
                                             EntryCalls& entries, Progress& progress) {
  FoundEntry found = OpenEntryIn(entries, parent.Handle, parent.FinalPath, name, OpenFor::kRemove);
  if (found.Missing) return std::nullopt;
  if (found.Error != 0) return RemoveFailure{"", found.Error, {}};
  switch (found.Kind) {
    case EntryKind::kFile:
      ThrowFileInTheWay(folder);
    case EntryKind::kFollowedLink:
      return RemoveFailure{"", 0, {}};
    case EntryKind::kFolder:
      if (std::optional<RemoveFailure> failure =
              EmptyFolder(found.Handle, found.FinalPath, calls, entries, progress))
        return failure;
      return RemoveEmptied(found.Handle, found.FinalPath, "", calls, entries);
    case EntryKind::kLink:
      break;
  }
  if (const std::uint32_t error = entries.MarkForDeletion(found.Handle))
    return RemoveFailure{"", error, {}};
  return std::nullopt;  // letting it go removes it
}

void RemoveFolder(const OpenFolder& parent, const std::wstring& name, const std::string& folder,
                  WorkFolderCalls& calls, EntryCalls& entries, RetryCalls& waits,
                  Progress& progress) {
  std::optional<RemoveFailure> failure;
  Retrying(
      [&] {
        failure = TryRemoveFolder(parent, name, folder, calls, entries, progress);
        // A link that can't be removed is no refusal that passes.
        return failure ? (failure->Error != 0 ? failure->Error : kReachedThroughLink) : 0;
      },
      waits);
  if (failure) throw EOSError(RemoveMessage(folder, *failure, entries));
}

// `removed`: an old folder of that name was just removed. Its name stays
// taken until its last handle (another program's listing, say) is closed:
// Windows then says the deletion is pending, Wine that the name exists; both
// are waited out, and reported as the folder being in use.
HeldFolder CreateProtectedFolder(const OpenFolder& parent, const std::wstring& name,
                                 const std::string& folder, EntryCalls& entries, RetryCalls& waits,
                                 bool removed) {
  OpenedEntry made;
  std::uint32_t error = Retrying(
      [&] {
        made = entries.CreateFolder(parent.Handle, name, kWorkFolderSecurity);
        return removed && made.Error == kErrorAlreadyExists ? kErrorDeletePending : made.Error;
      },
      waits);
  if (error == kErrorDeletePending) error = made.Error;
  if (removed && (error == kErrorAlreadyExists || error == kErrorDeletePending)) {
    // Who still has the old folder open, where the Restart Manager knows.
    throw EOSError(
        "Der Arbeitsordner " + folder +
        " wird noch von einem anderen Programm benutzt und kann nicht neu angelegt "
        "werden " +
        SystemErrorText(error) + "." +
        HolderLine(entries, Joined(parent.FinalPath, name), folder, kErrorDeletePending));
  }
  if (error != 0) ThrowCannotCreate(folder, error);
  FoundEntry created = Classify(entries, std::move(made), parent.FinalPath, name);
  if (created.Error != 0) ThrowCannotOpen(folder, created.Error);
  // The handle is the folder just made, but it is checked like any other:
  // nothing the launcher writes into goes unchecked.
  if (created.Kind != EntryKind::kFolder)
    throw EOSError("Der Arbeitsordner " + folder + " wurde gleich nach dem Anlegen ersetzt.");
  return HeldFolder(entries, waits, std::move(created.Handle), std::move(created.FinalPath),
                    folder);
}

}  // namespace

std::string_view ParentFolder(std::string_view path) {
  const std::size_t last = path.find_last_of(":\\");
  return last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
}

void MakeFolderPath(const std::string& path, WorkFolderCalls& calls) {
  // Up the path to the first level that exists, noting the missing ones;
  // then they are created from the outermost inward. A loop, not recursion:
  // a path has as many levels as its length allows.
  std::vector<std::string> missing;
  std::string folder = path;
  while (!folder.empty()) {
    // One backslash only: "C:\\" keeps the first of two.
    if (folder.back() == '\\') folder.pop_back();
    // "C:", "\\" and the like stand for a drive or a root.
    if (folder.size() <= 2) break;
    const std::uint32_t attributes = calls.GetFileAttributesA(folder);
    if (attributes != kInvalidFileAttributes && (attributes & kDirectoryAttribute) != 0) break;
    std::string parent(ParentFolder(folder));
    // A level that ends in a colon ("\"C:", "x:") is its own parent; no
    // folder can have such a name, so the walk ends there.
    if (parent.size() == folder.size() && folder.back() == ':') break;
    missing.push_back(std::exchange(folder, std::move(parent)));
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level)
    calls.CreateDirectoryA(*level);
}

bool ShownProtected(const FolderSecurity& security) {
  if (security.Error != 0) return false;
  if (security.Owner != kAdministratorsSid && security.Owner != kSystemSid) return false;
  if (!security.HasDacl || !security.DaclProtected) return false;
  for (const AccessEntry& entry : security.Dacl) {
    if (entry.Type == kAccessDeniedAce) continue;
    if (entry.Type != kAccessAllowedAce) return false;
    if (entry.Sid == kAdministratorsSid || entry.Sid == kSystemSid) continue;
    if ((entry.Mask & ~kReadAndExecuteMask) != 0) return false;
  }
  return true;
}

HeldFolder EstablishWorkFolder(const std::string& folder, WorkFolderCalls& calls,
                               EntryCalls& entries, RetryCalls& waits, Progress& progress) {
  const std::string parent_path(ParentFolder(folder));
  const std::wstring name = WideName(std::string_view(folder).substr(parent_path.size()));

  // The one open through the path: from here on, everything is relative to
  // a handle. Like every open, it waits out another program's handle.
  MakeFolderPath(parent_path, calls);
  OpenedEntry opened_parent;
  if (const std::uint32_t error = Retrying(
          [&] {
            opened_parent = entries.OpenFolder(parent_path);
            return opened_parent.Error;
          },
          waits))
    ThrowCannotCreate(folder, error);
  OpenFolder parent{std::move(opened_parent.Handle), {}};
  WidePath parent_final = entries.FinalPath(parent.Handle);
  if (parent_final.Error != 0) ThrowCannotCreate(folder, parent_final.Error);
  parent.FinalPath = std::move(parent_final.Path);

  FoundEntry found;
  Retrying(
      [&] {
        found = OpenEntryIn(entries, parent.Handle, parent.FinalPath, name, OpenFor::kHoldFolder);
        return found.Error;
      },
      waits);
  if (found.Missing) return CreateProtectedFolder(parent, name, folder, entries, waits, false);
  if (found.Error != 0) {
    ThrowCannotOpen(folder, found.Error,
                    HolderLine(entries, Joined(parent.FinalPath, name), folder, found.Error));
  }
  switch (found.Kind) {
    case EntryKind::kFile:
      ThrowFileInTheWay(folder);
    case EntryKind::kFolder:
      // Held from before the check on, so what was checked stays in place.
      if (ShownProtected(calls.ReadSecurity(found.Handle)))
        return HeldFolder(entries, waits, std::move(found.Handle), std::move(found.FinalPath),
                          folder);
      break;
    case EntryKind::kLink:
    case EntryKind::kFollowedLink:
      break;
  }
  found.Handle.Reset();
  RemoveFolder(parent, name, folder, calls, entries, waits, progress);
  return CreateProtectedFolder(parent, name, folder, entries, waits, true);
}
