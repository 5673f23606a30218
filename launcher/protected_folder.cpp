#include "launcher/protected_folder.h"

#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "launcher/launcher_exceptions.h"

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;         // also a program that is running
constexpr std::uint32_t kErrorSharingViolation = 32;    // open elsewhere
constexpr std::uint32_t kErrorDirectoryNotEmpty = 145;  // something in it is still going

constexpr std::uint8_t kAccessAllowedAce = 0;
constexpr std::uint8_t kAccessDeniedAce = 1;

bool IsMissing(std::uint32_t error) {
  return error == kErrorFileNotFound || error == kErrorPathNotFound;
}

std::string SystemError(std::uint32_t error) {
  return " (Systemfehler " + std::to_string(error) + ")";
}

enum class EntryKind {
  kFolder,
  kFile,
  // A link (junction, symbolic link, mount point) opened as itself: removing
  // it removes the link, never what it points to.
  kLink,
  // A name that its folder shows as a link, but whose open went through to
  // what the link points to (Wine does so with a Unix link to a folder).
  // Nothing is ever removed through such a handle.
  kFollowedLink,
};

// `opened`: the attributes read through the handle; `named`: those that the
// folder's listing (or GetFileAttributesA on the path) shows for the name.
EntryKind KindOf(std::uint32_t opened, std::uint32_t named) {
  if ((opened & kReparsePointAttribute) != 0) return EntryKind::kLink;
  if (named != kInvalidFileAttributes && (named & kReparsePointAttribute) != 0)
    return EntryKind::kFollowedLink;
  return (opened & kDirectoryAttribute) != 0 ? EntryKind::kFolder : EntryKind::kFile;
}

// Why an old working folder could not be removed.
struct RemoveFailure {
  std::string Entry;        // its path inside the folder; empty: the folder itself
  std::uint32_t Error = 0;  // 0: a link that can't be removed without its target
};

bool IsTransient(const RemoveFailure& failure) {
  return failure.Error == kErrorAccessDenied || failure.Error == kErrorSharingViolation ||
         failure.Error == kErrorDirectoryNotEmpty;
}

std::string RemoveMessage(const std::string& folder, const RemoveFailure& failure) {
  const std::string head = "Der Arbeitsordner " + folder;
  if (failure.Error == 0) {
    const std::string link =
        " ist eine symbolische Verkn\xFCpfung, die sich nicht entfernen l\xE4sst.";
    return failure.Entry.empty() ? head + link
                                 : head + " kann nicht geleert werden: " + failure.Entry + link;
  }
  if (failure.Entry.empty())
    return head + " l\xE4sst sich nicht entfernen" + SystemError(failure.Error) + ".";
  return head + " kann nicht geleert werden: " + failure.Entry + " l\xE4sst sich nicht entfernen" +
         SystemError(failure.Error) + ".";
}

[[noreturn]] void ThrowFileInTheWay(const std::string& folder) {
  throw EOSError("Der Arbeitsordner " + folder +
                 " kann nicht angelegt werden: an seiner Stelle steht eine Datei.");
}

[[noreturn]] void ThrowCannotOpen(const std::string& folder, std::uint32_t error) {
  throw EOSError("Der Arbeitsordner " + folder +
                 " kann nicht ge\xF6"
                 "ffnet werden" +
                 SystemError(error) + ".");
}

// Removes everything inside the open folder `top`, depth first, each entry
// opened inside its own folder and removed through its handle; every folder
// on the way stays open (and so in place) until it is empty and removed.
// A loop over an explicit stack of levels, not recursion: an old folder may
// be nested as deep as the file system allows.
std::optional<RemoveFailure> EmptyFolder(FolderHandle top, FolderCalls& calls) {
  struct Level {
    HeldEntry Folder;  // empty for `top`, which the caller holds
    std::string Path;
    std::vector<ListedEntry> Entries;
    std::size_t Next = 0;
  };
  FolderListing listing = calls.ListFolder(top);
  if (listing.Error != 0) return RemoveFailure{"", listing.Error};
  std::vector<Level> levels;
  levels.push_back(Level{HeldEntry(), "", std::move(listing.Entries)});

  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.Next == level.Entries.size()) {
      if (level.Folder) {
        if (const std::uint32_t error = calls.MarkForDeletion(level.Folder.Get()))
          return RemoveFailure{level.Path, error};
      }
      levels.pop_back();  // closing the folder removes it
      continue;
    }
    const ListedEntry& entry = level.Entries[level.Next++];
    std::string path =
        level.Path.empty() ? entry.DisplayName : level.Path + "\\" + entry.DisplayName;
    const OpenedEntry child = calls.OpenChild(level.Folder ? level.Folder.Get() : top, entry);
    if (IsMissing(child.Error)) continue;  // gone meanwhile
    if (child.Error != 0) return RemoveFailure{std::move(path), child.Error};
    HeldEntry held(calls, child.Handle);
    switch (KindOf(child.Attributes, entry.Attributes)) {
      case EntryKind::kFollowedLink:
        return RemoveFailure{std::move(path), 0};
      case EntryKind::kFolder: {
        FolderListing inner = calls.ListFolder(held.Get());
        if (inner.Error != 0) return RemoveFailure{std::move(path), inner.Error};
        // `level` is not used after this: the push may move it.
        levels.push_back(Level{std::move(held), std::move(path), std::move(inner.Entries)});
        continue;
      }
      case EntryKind::kFile:
      case EntryKind::kLink:
        if (const std::uint32_t error = calls.MarkForDeletion(held.Get()))
          return RemoveFailure{std::move(path), error};
        break;  // closing it removes it
    }
  }
  return std::nullopt;
}

// One try at removing the folder at `folder` with everything in it.
std::optional<RemoveFailure> TryRemoveFolder(const std::string& folder, FolderCalls& calls) {
  const OpenedEntry found = calls.OpenEntry(folder, OpenFor::kRemove);
  if (IsMissing(found.Error)) return std::nullopt;
  if (found.Error != 0) return RemoveFailure{"", found.Error};
  HeldEntry held(calls, found.Handle);
  switch (KindOf(found.Attributes, calls.GetFileAttributesA(folder))) {
    case EntryKind::kFile:
      ThrowFileInTheWay(folder);
    case EntryKind::kFollowedLink:
      return RemoveFailure{"", 0};
    case EntryKind::kFolder:
      if (std::optional<RemoveFailure> failure = EmptyFolder(held.Get(), calls)) return failure;
      break;
    case EntryKind::kLink:
      break;
  }
  if (const std::uint32_t error = calls.MarkForDeletion(held.Get()))
    return RemoveFailure{"", error};
  return std::nullopt;  // closing it removes it
}

void RemoveFolder(const std::string& folder, FolderCalls& calls) {
  for (std::size_t attempt = 0;; ++attempt) {
    const std::optional<RemoveFailure> failure = TryRemoveFolder(folder, calls);
    if (!failure) return;
    if (!IsTransient(*failure) || attempt == std::size(kRemoveRetryDelaysMs))
      throw EOSError(RemoveMessage(folder, *failure));
    calls.Sleep(kRemoveRetryDelaysMs[attempt]);
  }
}

HeldEntry CreateProtectedFolder(const std::string& folder, FolderCalls& calls) {
  if (const std::uint32_t error = calls.CreateDirectoryWithSecurity(folder, kWorkFolderSecurity)) {
    throw EOSError("Der Arbeitsordner " + folder + " kann nicht angelegt werden" +
                   SystemError(error) + ".");
  }
  const OpenedEntry made = calls.OpenEntry(folder, OpenFor::kHold);
  if (made.Error != 0) ThrowCannotOpen(folder, made.Error);
  HeldEntry held(calls, made.Handle);
  // Someone with the right to delete in the temporary folder could have put
  // something else in its place between the two calls.
  if (KindOf(made.Attributes, calls.GetFileAttributesA(folder)) != EntryKind::kFolder)
    throw EOSError("Der Arbeitsordner " + folder + " wurde gleich nach dem Anlegen ersetzt.");
  return held;
}

}  // namespace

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

HeldEntry EstablishWorkFolder(const std::string& folder, FolderCalls& calls) {
  MakeFolderPath(std::string(ParentFolder(folder)), calls);
  const OpenedEntry found = calls.OpenEntry(folder, OpenFor::kHold);
  if (found.Error == 0) {
    HeldEntry held(calls, found.Handle);
    switch (KindOf(found.Attributes, calls.GetFileAttributesA(folder))) {
      case EntryKind::kFile:
        ThrowFileInTheWay(folder);
      case EntryKind::kFolder:
        // Held from before the check on, so what was checked stays in place.
        if (ShownProtected(calls.ReadSecurity(held.Get()))) return held;
        break;
      case EntryKind::kLink:
      case EntryKind::kFollowedLink:
        break;
    }
    held.Reset();
    RemoveFolder(folder, calls);
  } else if (!IsMissing(found.Error)) {
    ThrowCannotOpen(folder, found.Error);
  }
  return CreateProtectedFolder(folder, calls);
}
