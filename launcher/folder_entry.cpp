/*
 * Turns a name inside a held folder into a handle that is proven to belong to that very entry, and
 * builds creating, holding and removing files on top of that. An open goes through OpenEntryIn to
 * Classify, which compares the handle's final path with the folder's and yields a kind; callers
 * act on the kind, not on the name. CreateFileIn and HoldFileIn wrap their steps in Retrying and
 * afterwards ask HolderLine who stands in the way. Handles travel by move, so an early return
 * closes whatever was opened.
 */
#include "launcher/folder_entry.h"

#include <utility>

#include "launcher/retry.h"

namespace {

// Folds a to z only; other letters, such as ä and Ä, have to match exactly.
wchar_t FoldCase(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// `attributes`: read through the handle; `itself`: whether the handle's
// final path is the entry's own.
EntryKind KindOf(std::uint32_t attributes, bool itself) {
  // Comes first because the attributes were read through the handle: after a followed link they
  // describe the target, not the entry.
  if (!itself) return EntryKind::kFollowedLink;
  // Tested before the folder bit, as a junction carries both (0x410) and would otherwise pass for
  // a folder.
  if ((attributes & kReparsePointAttribute) != 0) return EntryKind::kLink;
  return (attributes & kDirectoryAttribute) != 0 ? EntryKind::kFolder : EntryKind::kFile;
}

// Removes the entry `name` of the folder as itself, for a new file to take
// its place: 0, or why it can't be (a folder or a read-only file there gives
// access denied, as creating a file over it would).
std::uint32_t RemoveEntryIn(const HeldFolder& folder, const std::wstring& name) {
  EntryCalls& calls = folder.Entries();
  const FoundEntry found =
      OpenEntryIn(calls, folder.Handle(), folder.FinalPath(), name, OpenFor::kRemove);
  // A missing entry also has a nonzero Error, so this has to precede the next test: nothing there
  // means the name is free.
  if (found.Missing) return 0;
  if (found.Error != 0) return found.Error;
  if (found.Kind == EntryKind::kFollowedLink) return kReachedThroughLink;
  if (found.Kind == EntryKind::kFolder || (found.Attributes & kReadOnlyAttribute) != 0)
    return kErrorAccessDenied;
  return calls.MarkForDeletion(found.Handle);  // letting it go removes it
}

}  // namespace

// No code page is consulted, so a byte above 0x7F would not become the letter it stands for.
std::wstring WideName(std::string_view name) {
  return std::wstring(name.begin(), name.end());
}

FoundEntry Classify(EntryCalls& calls, OpenedEntry opened, std::wstring_view folder_final,
                    std::wstring_view name) {
  FoundEntry found;
  found.Error = opened.Error;
  found.Missing = IsMissing(opened.Error);
  if (opened.Error != 0) return found;
  found.Opened = true;
  WidePath final_path = calls.FinalPath(opened.Handle);
  // The handle stays in `opened` and is closed on return: the caller gets Opened set, an Error and
  // an empty Handle.
  if (final_path.Error != 0) {
    found.Error = final_path.Error;
    return found;
  }
  found.Kind = KindOf(opened.Attributes, IsEntryItself(final_path.Path, folder_final, name));
  found.Handle = std::move(opened.Handle);
  found.Attributes = opened.Attributes;
  found.FinalPath = std::move(final_path.Path);
  return found;
}

FoundEntry OpenEntryIn(EntryCalls& calls, const UniqueEntry& folder, std::wstring_view folder_final,
                       const std::wstring& name, OpenFor purpose) {
  return Classify(calls, calls.OpenEntry(folder, name, purpose), folder_final, name);
}

bool IsEntryItself(std::wstring_view entry_final, std::wstring_view folder_final,
                   std::wstring_view name) {
  // The folder's part is compared exactly: both come from the file system's
  // own resolution of the same folder. A root ("\\?\Q:\") ends in its
  // separator already. The name was the launcher's or the listing's; the
  // file system keeps its own letter case.
  const std::size_t separator = !folder_final.empty() && folder_final.back() == L'\\' ? 0 : 1;
  // Equal lengths keep the indexing below in range. For "\\?\C:\Temp" and "Setup.exe" the entry
  // must have 11 + 1 + 9 = 21 characters.
  if (entry_final.size() != folder_final.size() + separator + name.size()) return false;
  if (entry_final.substr(0, folder_final.size()) != folder_final) return false;
  if (separator != 0 && entry_final[folder_final.size()] != L'\\') return false;
  const std::wstring_view own = entry_final.substr(folder_final.size() + separator);
  for (std::size_t i = 0; i < name.size(); ++i)
    if (FoldCase(own[i]) != FoldCase(name[i])) return false;
  return true;
}

std::wstring Joined(const std::wstring& folder_final, const std::wstring& name) {
  return folder_final.empty() || folder_final.back() == L'\\' ? folder_final + name
                                                              : folder_final + L'\\' + name;
}

std::wstring PlainPath(std::wstring_view final_path) {
  constexpr std::wstring_view kLocal = L"\\\\?\\";
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  // The longer prefix is tried first, since a UNC path also begins with the shorter one.
  if (final_path.substr(0, kUnc.size()) == kUnc)
    return L"\\\\" + std::wstring(final_path.substr(kUnc.size()));
  // Only a drive path loses its prefix: "\\?\C:\x" has its colon at index 5, while
  // "\\?\Volume{...}" has a letter there and stays whole.
  if (final_path.substr(0, kLocal.size()) == kLocal && final_path.size() > kLocal.size() + 2 &&
      final_path[kLocal.size() + 1] == L':')
    return std::wstring(final_path.substr(kLocal.size()));
  return std::wstring(final_path);
}

std::wstring StartablePath(std::wstring_view final_path) {
  std::wstring plain = PlainPath(final_path);
  // At most 259 characters, which leaves room for the terminating zero within 260.
  return plain.size() < kMaxPath ? plain : std::wstring(final_path);
}

std::string HolderLine(EntryCalls& calls, const std::wstring& final_path, std::string_view shown,
                       std::uint32_t error) {
  if (!IsTransient(error) || final_path.empty()) return {};
  const std::optional<FileHolder> holder = calls.HolderOf(final_path);
  if (!holder || holder->Program.empty()) return {};
  std::string line = "\n";
  line.append(shown).append(" wird von ").append(holder->Program).append(" (Prozess ");
  line.append(std::to_string(holder->ProcessId)).append(") benutzt.");
  return line;
}

// Keeps only the addresses of `entries` and `waits`, so both must outlive the folder.
HeldFolder::HeldFolder(EntryCalls& entries, RetryCalls& waits, UniqueEntry handle,
                       std::wstring final_path, std::string path)
    : entries_(&entries),
      waits_(&waits),
      handle_(std::move(handle)),
      final_path_(std::move(final_path)),
      path_(std::move(path)) {}

std::string HeldFolder::FilePath(std::string_view name) const {
  std::string path = path_;
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  return path.append(name);
}

HeldFile CreateFileIn(const HeldFolder& folder, std::string_view name) {
  EntryCalls& calls = folder.Entries();
  const std::wstring wide = WideName(name);
  HeldFile result;
  // Each attempt starts again with the create, so an entry that appears or vanishes between
  // attempts is dealt with afresh.
  result.Error = Retrying(
      [&]() -> std::uint32_t {
        OpenedEntry made = calls.CreateNewFile(folder.Handle(), wide);
        if (made.Error == kErrorAlreadyExists) {
          // RemoveEntryIn has closed its handle by the time it returns, which is what lets the
          // marked entry go before the second create.
          if (const std::uint32_t error = RemoveEntryIn(folder, wide)) return error;
          made = calls.CreateNewFile(folder.Handle(), wide);
        }
        if (made.Error == 0) result.File = std::move(made.Handle);
        return made.Error;
      },
      folder.Waits());
  // The holder is looked up by the final path, while the message shows the path as the user knows
  // it.
  result.HeldBy =
      HolderLine(calls, Joined(folder.FinalPath(), wide), folder.FilePath(name), result.Error);
  return result;
}

// Marking needs the open handle, so it precedes the reset. The handle is let go even if marking
// fails; an empty `file` is left alone.
void DiscardFile(const HeldFolder& folder, UniqueEntry& file) noexcept {
  if (!file) return;
  folder.Entries().MarkForDeletion(file);
  file.Reset();
}

// Tried once, without Retrying: a file that refuses removal at this moment stays.
void RemoveFileIn(const HeldFolder& folder, std::string_view name) {
  RemoveEntryIn(folder, WideName(name));
}

HeldFile HoldFileIn(const HeldFolder& folder, std::string_view name) {
  const std::wstring wide = WideName(name);
  HeldFile result;
  result.Error = Retrying(
      [&]() -> std::uint32_t {
        // Local to the attempt, so a handle that fails the checks below is closed before another
        // try. Unlike in RemoveEntryIn, a missing file is an error here.
        FoundEntry found = OpenEntryIn(folder.Entries(), folder.Handle(), folder.FinalPath(), wide,
                                       OpenFor::kHoldFile);
        if (found.Error != 0) return found.Error;
        if (found.Kind == EntryKind::kFolder) return kErrorAccessDenied;
        // A link would be held as itself and started as its target.
        if (found.Kind != EntryKind::kFile) return kReachedThroughLink;
        result.File = std::move(found.Handle);
        return 0;
      },
      folder.Waits());
  result.HeldBy = HolderLine(folder.Entries(), Joined(folder.FinalPath(), wide),
                             folder.FilePath(name), result.Error);
  return result;
}
