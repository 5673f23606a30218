// The traits of every Windows handle (and COM object) that the launcher's
// real calls hold, on the one owner of base/unique_resource.h: each kind
// with its invalid value and its release, so that a file handle (invalid:
// INVALID_HANDLE_VALUE) and a kernel handle (invalid: null) cannot be mixed
// up, and nothing is released by hand. The handles that the portable rules
// hold go back through the calls that gave them out (UniqueEntry, ...), whose
// real releases are these.
// Windows only: included by the *_win32.cpp files.
#pragma once

#include <windows.h>

#include "base/unique_resource.h"

namespace win32 {

// What CreateFile gives: INVALID_HANDLE_VALUE when it fails.
struct FileTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type handle) noexcept { CloseHandle(handle); }
};

// What the native calls, CreateMutex and CreateProcess give: null when they fail.
struct HandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type handle) noexcept { CloseHandle(handle); }
};

// Memory that Windows allocated for the caller (a converted security
// descriptor, a SID's text).
struct LocalTraits {
  using Type = HLOCAL;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type memory) noexcept { LocalFree(memory); }
};

// A DLL loaded at run time.
struct ModuleTraits {
  using Type = HMODULE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type module) noexcept { FreeLibrary(module); }
};

// A boundary descriptor and a private namespace. Their functions are looked
// up at run time (Wine has no working ones), so the releases are defined
// where they are looked up, in work_folder_lock_win32.cpp.
struct BoundaryTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type boundary) noexcept;
};
struct NamespaceTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type private_namespace) noexcept;
};

// A Restart Manager session, ended by the RmEndSession that was looked up
// with the functions that started it.
struct RmSessionTraits {
  using Type = DWORD;
  using End = DWORD(WINAPI*)(DWORD);
  End EndSession = nullptr;
  static Type Invalid() noexcept { return static_cast<DWORD>(-1); }
  void Close(Type session) const noexcept { EndSession(session); }
};

// A COM object, released when its owner goes.
template <typename Interface>
struct ComTraits {
  using Type = Interface*;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type object) noexcept { object->Release(); }
};

using UniqueFile = UniqueResource<FileTraits>;
using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueLocal = UniqueResource<LocalTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueBoundary = UniqueResource<BoundaryTraits>;
using UniqueRmSession = UniqueResource<RmSessionTraits>;
template <typename Interface>
using UniqueCom = UniqueResource<ComTraits<Interface>>;

}  // namespace win32
