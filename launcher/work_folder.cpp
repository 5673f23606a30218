#include "launcher/work_folder.h"

#include <utility>

#include "launcher/launcher_exceptions.h"
#include "launcher/retry.h"

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorLockViolation = 33;
constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr std::uint32_t kErrorDeletePending = 303;

constexpr std::uint8_t kAccessAllowedAce = 0;
constexpr std::uint8_t kAccessDeniedAce = 1;

bool IsMissing(std::uint32_t error) {
  return error == kErrorFileNotFound || error == kErrorPathNotFound;
}


// Names of the launcher's own entries are ASCII: widened byte by byte.
std::wstring Widen(std::string_view name) {
  return std::wstring(name.begin(), name.end());
}

wchar_t FoldCase(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

enum class EntryKind {
  kFolder,
  kFile,
  // A link (junction, symbolic link, mount point) opened as itself: removing
  // it removes the link, never what it points to.
  kLink,
  // An open that went through a link to what it points to (Wine does so with
  // Unix links, to folders and files alike, whatever it is told). Nothing is
  // ever removed through such a handle: that would remove the target.
  kFollowedLink,
};

// `opened`: the attributes read through the handle; `itself`: whether the
// handle's final path is the entry's own (IsEntryItself).
EntryKind KindOf(std::uint32_t opened, bool itself) {
  if (!itself) return EntryKind::kFollowedLink;
  if ((opened & kReparsePointAttribute) != 0) return EntryKind::kLink;
  return (opened & kDirectoryAttribute) != 0 ? EntryKind::kFolder : EntryKind::kFile;
}

// The kind of `held`, opened by `name` in the folder whose final path is
// `folder_final`; the error where its own final path can't be had.
std::uint32_t KindOfHeld(FolderCalls& calls, const HeldEntry& held, std::uint32_t attributes,
                         std::wstring_view folder_final, std::wstring_view name, EntryKind& kind,
                         std::wstring* final_out = nullptr) {
  WidePath final_path = calls.FinalPath(held.Get());
  if (final_path.Error != 0) return final_path.Error;
  kind = KindOf(attributes, IsEntryItself(final_path.Path, folder_final, name));
  if (final_out) *final_out = std::move(final_path.Path);
  return 0;
}

// Why an old working folder could not be removed.
struct RemoveFailure {
  std::string Entry;        // its path inside the folder; empty: the folder itself
  std::uint32_t Error = 0;  // 0: a link that can't be removed without its target
  std::wstring FinalPath;   // where the entry really is, when known
};

std::wstring Joined(const std::wstring& folder_final, const std::wstring& name) {
  return folder_final.empty() || folder_final.back() == L'\\' ? folder_final + name
                                                                : folder_final + L'\\' + name;
}

std::string RemoveMessage(const std::string& folder, const RemoveFailure& failure,
                          FolderCalls& calls) {
  const std::string head = "Der Arbeitsordner " + folder;
  if (failure.Error == 0) {
    const std::string link =
        " ist eine symbolische Verkn\xFCpfung, die sich nicht entfernen l\xE4sst.";
    return failure.Entry.empty() ? head + link
                                 : head + " kann nicht geleert werden: " + failure.Entry + link;
  }
  if (failure.Entry.empty())
    return head + " l\xE4sst sich nicht entfernen " + SystemErrorText(failure.Error) + ".";
  return head + " kann nicht geleert werden: " + failure.Entry + " l\xE4sst sich nicht entfernen " +
         SystemErrorText(failure.Error) + "." +
         HolderLine(calls, failure.FinalPath, failure.Entry, failure.Error);
}

[[noreturn]] void ThrowFileInTheWay(const std::string& folder) {
  throw EOSError("Der Arbeitsordner " + folder +
                 " kann nicht angelegt werden: an seiner Stelle steht eine Datei.");
}

[[noreturn]] void ThrowCannotOpen(const std::string& folder, std::uint32_t error) {
  throw EOSError("Der Arbeitsordner " + folder +
                 " kann nicht ge\xF6"
                 "ffnet werden " +
                 SystemErrorText(error) + ".");
}

[[noreturn]] void ThrowCannotCreate(const std::string& folder, std::uint32_t error) {
  throw EOSError("Der Arbeitsordner " + folder + " kann nicht angelegt werden " +
                 SystemErrorText(error) + ".");
}

// Removes everything inside the open folder `top` (whose final path is
// `top_final`), depth first, each entry opened inside its own folder and
// removed through its handle; every folder on the way stays open (and so in
// place) until it is empty and removed. A loop over an explicit stack of
// levels, not recursion: an old folder may be nested as deep as the file
// system allows.
std::optional<RemoveFailure> EmptyFolder(FolderHandle top, const std::wstring& top_final,
                                         FolderCalls& calls) {
  struct Level {
    HeldEntry Folder;  // empty for `top`, which the caller holds
    std::wstring FinalPath;
    std::string Path;
    std::vector<ListedEntry> Entries;
    std::size_t Next = 0;
  };
  FolderListing listing = calls.ListFolder(top);
  if (listing.Error != 0) return RemoveFailure{"", listing.Error, {}};
  std::vector<Level> levels;
  levels.push_back(Level{HeldEntry(), top_final, "", std::move(listing.Entries)});

  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.Next == level.Entries.size()) {
      if (level.Folder) {
        if (const std::uint32_t error = calls.MarkForDeletion(level.Folder.Get()))
          return RemoveFailure{level.Path, error, {}};
      }
      levels.pop_back();  // closing the folder removes it
      continue;
    }
    const ListedEntry& entry = level.Entries[level.Next++];
    std::string path =
        level.Path.empty() ? entry.DisplayName : level.Path + "\\" + entry.DisplayName;
    const OpenedEntry child =
        calls.OpenEntry(level.Folder ? level.Folder.Get() : top, entry.Name, OpenFor::kRemove);
    if (IsMissing(child.Error)) continue;  // gone meanwhile
    if (child.Error != 0)
      return RemoveFailure{std::move(path), child.Error, Joined(level.FinalPath, entry.Name)};
    HeldEntry held(calls, child.Handle);
    EntryKind kind;
    std::wstring child_final;
    if (const std::uint32_t error =
            KindOfHeld(calls, held, child.Attributes, level.FinalPath, entry.Name, kind, &child_final))
      return RemoveFailure{std::move(path), error, {}};
    switch (kind) {
      case EntryKind::kFollowedLink:
        return RemoveFailure{std::move(path), 0, {}};
      case EntryKind::kFolder: {
        FolderListing inner = calls.ListFolder(held.Get());
        if (inner.Error != 0) return RemoveFailure{std::move(path), inner.Error, {}};
        // `level` is not used after this: the push may move it.
        levels.push_back(Level{std::move(held), std::move(child_final), std::move(path),
                               std::move(inner.Entries)});
        continue;
      }
      case EntryKind::kFile:
      case EntryKind::kLink:
        if (const std::uint32_t error = calls.MarkForDeletion(held.Get()))
          return RemoveFailure{std::move(path), error, std::move(child_final)};
        break;  // closing it removes it
    }
  }
  return std::nullopt;
}

// The open parent of the working folder, and where it really is.
struct Parent {
  HeldEntry Held;
  std::wstring FinalPath;
};

// One try at removing the entry `name` of `parent` with everything in it.
std::optional<RemoveFailure> TryRemoveFolder(const Parent& parent, const std::wstring& name,
                                             const std::string& folder, FolderCalls& calls) {
  const OpenedEntry found = calls.OpenEntry(parent.Held.Get(), name, OpenFor::kRemove);
  if (IsMissing(found.Error)) return std::nullopt;
  if (found.Error != 0) return RemoveFailure{"", found.Error, {}};
  HeldEntry held(calls, found.Handle);
  EntryKind kind;
  std::wstring final_path;
  if (const std::uint32_t error =
          KindOfHeld(calls, held, found.Attributes, parent.FinalPath, name, kind, &final_path))
    return RemoveFailure{"", error, {}};
  switch (kind) {
    case EntryKind::kFile:
      ThrowFileInTheWay(folder);
    case EntryKind::kFollowedLink:
      return RemoveFailure{"", 0, {}};
    case EntryKind::kFolder:
      if (std::optional<RemoveFailure> failure = EmptyFolder(held.Get(), final_path, calls))
        return failure;
      break;
    case EntryKind::kLink:
      break;
  }
  if (const std::uint32_t error = calls.MarkForDeletion(held.Get()))
    return RemoveFailure{"", error, {}};
  return std::nullopt;  // closing it removes it
}

void RemoveFolder(const Parent& parent, const std::wstring& name, const std::string& folder,
                  FolderCalls& calls) {
  std::optional<RemoveFailure> failure;
  Retrying(
      [&] {
        failure = TryRemoveFolder(parent, name, folder, calls);
        // A link that can't be removed is no refusal that passes.
        return failure ? (failure->Error != 0 ? failure->Error : kReachedThroughLink) : 0;
      },
      [&](std::uint32_t ms) { calls.Sleep(ms); });
  if (failure) throw EOSError(RemoveMessage(folder, *failure, calls));
}

// `removed`: an old folder of that name was just removed. Its name stays
// taken until its last handle (another program's listing, say) is closed:
// Windows then says the deletion is pending, Wine that the name exists, and
// both are waited out.
WorkFolder CreateProtectedFolder(const Parent& parent, const std::wstring& name,
                                 const std::string& folder, FolderCalls& calls, bool removed) {
  OpenedEntry made;
  std::uint32_t error = Retrying(
      [&] {
        made = calls.CreateFolder(parent.Held.Get(), name, kWorkFolderSecurity);
        return removed && made.Error == kErrorAlreadyExists ? kErrorDeletePending : made.Error;
      },
      [&](std::uint32_t ms) { calls.Sleep(ms); });
  if (error == kErrorDeletePending) error = made.Error;
  if (error != 0) ThrowCannotCreate(folder, error);
  HeldEntry held(calls, made.Handle);
  EntryKind kind;
  std::wstring final_path;
  if (const std::uint32_t final_error =
          KindOfHeld(calls, held, made.Attributes, parent.FinalPath, name, kind, &final_path))
    ThrowCannotOpen(folder, final_error);
  // The handle is the folder just made, but it is checked like any other:
  // nothing the launcher writes into goes unchecked.
  if (kind != EntryKind::kFolder)
    throw EOSError("Der Arbeitsordner " + folder + " wurde gleich nach dem Anlegen ersetzt.");
  return WorkFolder(calls, std::move(held), folder, std::move(final_path));
}

// Removes the entry `name` of the working folder as itself, for a new file
// to take its place: 0, or why it can't be (a folder or a read-only file
// there gives access denied, as creating a file over it would).
std::uint32_t RemoveEntryIn(const WorkFolder& folder, const std::wstring& name) {
  FolderCalls& calls = folder.Calls();
  const OpenedEntry found = calls.OpenEntry(folder.Handle(), name, OpenFor::kRemove);
  if (IsMissing(found.Error)) return 0;
  if (found.Error != 0) return found.Error;
  const HeldEntry held(calls, found.Handle);
  EntryKind kind;
  if (const std::uint32_t error =
          KindOfHeld(calls, held, found.Attributes, folder.FinalPath(), name, kind))
    return error;
  if (kind == EntryKind::kFollowedLink) return kReachedThroughLink;
  if (kind == EntryKind::kFolder || (found.Attributes & kReadOnlyAttribute) != 0)
    return kErrorAccessDenied;
  return calls.MarkForDeletion(held.Get());  // closing it removes it
}

}  // namespace

HeldEntry::HeldEntry(HeldEntry&& other) noexcept
    : calls_(other.calls_), handle_(std::exchange(other.handle_, 0)) {}

HeldEntry& HeldEntry::operator=(HeldEntry&& other) noexcept {
  if (this != &other) {
    Reset();
    calls_ = other.calls_;
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

void HeldEntry::Reset() noexcept {
  if (handle_ != 0) calls_->CloseEntry(std::exchange(handle_, 0));
}

std::string WithTrailingBackslash(std::string_view text) {
  std::string result(text);
  if (!result.empty() && result.back() != '\\') result.push_back('\\');
  return result;
}

std::string WorkFolderPath(std::string_view temp_folder) {
  std::string result;
  result.reserve(temp_folder.size() + kWorkFolderPrefix.size() + AppTitle.size());
  result.append(temp_folder).append(kWorkFolderPrefix).append(AppTitle);
  return result;
}

std::string_view ParentFolder(std::string_view path) {
  const std::size_t last = path.find_last_of(":\\");
  return last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
}

void MakeFolderPath(const std::string& path, FolderCalls& calls) {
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

std::string QueryTempFolder(FolderCalls& calls) {
  const WidePath temp = calls.GetTempPathW();
  if (temp.Error != 0) {
    throw EOSError("Der tempor\xE4re Ordner kann nicht ermittelt werden " +
                   SystemErrorText(temp.Error) + ".");
  }
  std::optional<std::string> path = calls.ToAnsiExactly(temp.Path);
  if (!path) {
    const std::string shown = calls.ToAnsiForMessage(temp.Path);
    const WidePath short_form = calls.GetShortPathNameW(temp.Path);
    if (short_form.Error != 0) {
      throw EOSError("Der Pfad des tempor\xE4ren Ordners " + shown +
                     " l\xE4sst sich in der ANSI-Codepage nicht schreiben, und sein kurzer Name "
                     "ist nicht zu ermitteln " +
                     SystemErrorText(short_form.Error) + ".");
    }
    path = calls.ToAnsiExactly(short_form.Path);
    if (!path) {
      throw EOSError("Der Pfad des tempor\xE4ren Ordners " + shown +
                     " l\xE4sst sich in der ANSI-Codepage nicht schreiben, auch nicht in seiner "
                     "kurzen Form.");
    }
  }
  if (path->size() > kTempFolderPathLimit) {
    throw EOSError("Der Pfad des tempor\xE4ren Ordners ist zu lang (" +
                   std::to_string(path->size()) +
                   " Zeichen, h\xF6"
                   "chstens " +
                   std::to_string(kTempFolderPathLimit) + " sind m\xF6glich).");
  }
  return *path;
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

bool IsEntryItself(std::wstring_view entry_final, std::wstring_view folder_final,
                   std::wstring_view name) {
  // The folder's part is compared exactly: both come from the file system's
  // own resolution of the same folder. A root ("\\?\Q:\") ends in its
  // separator already. The name was the launcher's or the listing's; the
  // file system keeps its own letter case.
  const std::size_t separator = !folder_final.empty() && folder_final.back() == L'\\' ? 0 : 1;
  if (entry_final.size() != folder_final.size() + separator + name.size()) return false;
  if (entry_final.substr(0, folder_final.size()) != folder_final) return false;
  if (separator != 0 && entry_final[folder_final.size()] != L'\\') return false;
  const std::wstring_view own = entry_final.substr(folder_final.size() + separator);
  for (std::size_t i = 0; i < name.size(); ++i)
    if (FoldCase(own[i]) != FoldCase(name[i])) return false;
  return true;
}

WorkFolder::WorkFolder(FolderCalls& calls, HeldEntry held, std::string path,
                       std::wstring final_path)
    : calls_(&calls),
      held_(std::move(held)),
      path_(std::move(path)),
      prefix_(WithTrailingBackslash(path_)),
      final_path_(std::move(final_path)) {}

std::string WorkFolder::FilePath(std::string_view name) const {
  return prefix_ + std::string(name);
}

WorkFolder EstablishWorkFolder(const std::string& folder, FolderCalls& calls) {
  const std::string parent_path(ParentFolder(folder));
  const std::wstring name = Widen(std::string_view(folder).substr(parent_path.size()));

  // The one open through the path: from here on, everything is relative to
  // a handle.
  MakeFolderPath(parent_path, calls);
  const OpenedEntry opened_parent = calls.OpenFolder(parent_path);
  if (opened_parent.Error != 0) ThrowCannotCreate(folder, opened_parent.Error);
  Parent parent{HeldEntry(calls, opened_parent.Handle), {}};
  WidePath parent_final = calls.FinalPath(parent.Held.Get());
  if (parent_final.Error != 0) ThrowCannotCreate(folder, parent_final.Error);
  parent.FinalPath = std::move(parent_final.Path);

  const OpenedEntry found = calls.OpenEntry(parent.Held.Get(), name, OpenFor::kHoldFolder);
  if (found.Error == 0) {
    HeldEntry held(calls, found.Handle);
    EntryKind kind;
    std::wstring final_path;
    if (const std::uint32_t error =
            KindOfHeld(calls, held, found.Attributes, parent.FinalPath, name, kind, &final_path))
      ThrowCannotOpen(folder, error);
    switch (kind) {
      case EntryKind::kFile:
        ThrowFileInTheWay(folder);
      case EntryKind::kFolder:
        // Held from before the check on, so what was checked stays in place.
        if (ShownProtected(calls.ReadSecurity(held.Get())))
          return WorkFolder(calls, std::move(held), folder, std::move(final_path));
        break;
      case EntryKind::kLink:
      case EntryKind::kFollowedLink:
        break;
    }
    held.Reset();
    RemoveFolder(parent, name, folder, calls);
    return CreateProtectedFolder(parent, name, folder, calls, true);
  }
  if (!IsMissing(found.Error)) ThrowCannotOpen(folder, found.Error);
  return CreateProtectedFolder(parent, name, folder, calls, false);
}

// MAX_PATH: the longest path that every program takes as it stands.
constexpr std::size_t kMaxPath = 260;

std::wstring StartablePath(std::wstring_view final_path) {
  constexpr std::wstring_view kLocal = L"\\\\?\\";
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  std::wstring plain;
  if (final_path.substr(0, kUnc.size()) == kUnc) {
    plain = L"\\\\";
    plain += final_path.substr(kUnc.size());
  } else if (final_path.substr(0, kLocal.size()) == kLocal && final_path.size() > kLocal.size() + 2 &&
             final_path[kLocal.size() + 1] == L':') {
    plain = final_path.substr(kLocal.size());
  } else {
    return std::wstring(final_path);
  }
  return plain.size() < kMaxPath ? plain : std::wstring(final_path);
}

std::string HolderLine(FolderCalls& calls, const std::wstring& final_path, std::string_view shown,
                       std::uint32_t error) {
  if ((error != kErrorSharingViolation && error != kErrorLockViolation) || final_path.empty())
    return {};
  const std::optional<FileHolder> holder = calls.HolderOf(final_path);
  if (!holder || holder->Program.empty()) return {};
  std::string line = "\n";
  line.append(shown).append(" wird von ").append(holder->Program).append(" (Prozess ");
  line.append(std::to_string(holder->ProcessId)).append(") benutzt.");
  return line;
}

CreatedFile CreateFileIn(const WorkFolder& folder, std::string_view name) {
  FolderCalls& calls = folder.Calls();
  const std::wstring wide = Widen(name);
  CreatedFile result;
  result.Error = Retrying(
      [&]() -> std::uint32_t {
        OpenedEntry made = calls.CreateNewFile(folder.Handle(), wide);
        if (made.Error == kErrorAlreadyExists) {
          if (const std::uint32_t error = RemoveEntryIn(folder, wide)) return error;
          made = calls.CreateNewFile(folder.Handle(), wide);
        }
        if (made.Error == 0) result.File = HeldEntry(calls, made.Handle);
        return made.Error;
      },
      [&](std::uint32_t ms) { calls.Sleep(ms); });
  result.HeldBy = HolderLine(calls, Joined(folder.FinalPath(), wide), folder.FilePath(name),
                             result.Error);
  return result;
}

void DiscardFile(const WorkFolder& folder, HeldEntry& file) noexcept {
  if (!file) return;
  folder.Calls().MarkForDeletion(file.Get());
  file.Reset();
}

void RemoveFileIn(const WorkFolder& folder, std::string_view name) {
  RemoveEntryIn(folder, Widen(name));
}

CreatedFile HoldFileIn(const WorkFolder& folder, std::string_view name) {
  FolderCalls& calls = folder.Calls();
  const std::wstring wide = Widen(name);
  CreatedFile result;
  result.Error = Retrying(
      [&]() -> std::uint32_t {
        const OpenedEntry opened = calls.OpenEntry(folder.Handle(), wide, OpenFor::kHoldFile);
        if (opened.Error != 0) return opened.Error;
        HeldEntry held(calls, opened.Handle);
        EntryKind kind;
        if (const std::uint32_t error =
                KindOfHeld(calls, held, opened.Attributes, folder.FinalPath(), wide, kind))
          return error;
        if (kind == EntryKind::kFolder) return kErrorAccessDenied;
        // A link would be held as itself and started as its target.
        if (kind != EntryKind::kFile) return kReachedThroughLink;
        result.File = std::move(held);
        return 0;
      },
      [&](std::uint32_t ms) { calls.Sleep(ms); });
  result.HeldBy = HolderLine(calls, Joined(folder.FinalPath(), wide), folder.FilePath(name),
                             result.Error);
  return result;
}
