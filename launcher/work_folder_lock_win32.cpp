// The Windows calls behind the working folder's lock.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <string>

#include "launcher/application_win32.h"
#include "launcher/win32_handles.h"
#include "launcher/work_folder_lock.h"

namespace {

// Only Administrators and SYSTEM may open the namespace.
constexpr char kNamespaceSecurity[] = "D:(A;;GA;;;BA)(A;;GA;;;SY)";

// The namespace functions, looked up at run time: Wine has none of them
// working (its CreatePrivateNamespaceW ends the process), and a boundary
// descriptor that can't be made says so first.
struct NamespaceFunctions {
  using CreateBoundary = HANDLE(WINAPI*)(LPCWSTR, ULONG);
  using AddSid = BOOL(WINAPI*)(HANDLE*, PSID);
  using CreateNamespace = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR);
  using OpenNamespace = HANDLE(WINAPI*)(LPVOID, LPCWSTR);
  using CloseNamespace = BOOLEAN(WINAPI*)(HANDLE, ULONG);
  using DeleteBoundary = VOID(WINAPI*)(HANDLE);

  CreateBoundary CreateBoundaryDescriptorW = nullptr;
  AddSid AddSIDToBoundaryDescriptor = nullptr;
  CreateNamespace CreatePrivateNamespaceW = nullptr;
  OpenNamespace OpenPrivateNamespaceW = nullptr;
  CloseNamespace ClosePrivateNamespace = nullptr;
  DeleteBoundary DeleteBoundaryDescriptor = nullptr;

  NamespaceFunctions() {
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    Find(kernel, "CreateBoundaryDescriptorW", CreateBoundaryDescriptorW);
    Find(kernel, "AddSIDToBoundaryDescriptor", AddSIDToBoundaryDescriptor);
    Find(kernel, "CreatePrivateNamespaceW", CreatePrivateNamespaceW);
    Find(kernel, "OpenPrivateNamespaceW", OpenPrivateNamespaceW);
    Find(kernel, "ClosePrivateNamespace", ClosePrivateNamespace);
    Find(kernel, "DeleteBoundaryDescriptor", DeleteBoundaryDescriptor);
  }
  bool Complete() const {
    return CreateBoundaryDescriptorW && AddSIDToBoundaryDescriptor && CreatePrivateNamespaceW &&
           OpenPrivateNamespaceW && ClosePrivateNamespace && DeleteBoundaryDescriptor;
  }

 private:
  template <typename Function>
  static void Find(HMODULE module, const char* name, Function& function) {
    function =
        reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  }
};

// Looked up once, before the launcher's own code runs.
const NamespaceFunctions kNamespaces;

std::wstring Wide(std::string_view text) {
  return std::wstring(text.begin(), text.end());  // ASCII names only
}

// The boundary that both the namespace's maker and its openers give, in a
// namespace that `calls` will let go; or why there is none.
AdminNamespace WithBoundary(LockCalls& calls) {
  AdminNamespace space;
  if (!kNamespaces.Complete()) {
    space.Error = kNoPrivateNamespaces;
    return space;
  }
  win32::UniqueBoundary boundary(
      kNamespaces.CreateBoundaryDescriptorW(Wide(kLockNamespace).c_str(), 0));
  if (!boundary) {
    space.Error = kNoPrivateNamespaces;
    return space;
  }
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  HANDLE moved = boundary.Get();
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) ||
      !kNamespaces.AddSIDToBoundaryDescriptor(&moved, sid)) {
    space.Error = GetLastError();
    return space;
  }
  // Adding a SID may move the descriptor.
  boundary.Release();
  space.Boundary = UniqueLockHandle<&LockCalls::DeleteBoundary>(moved, {&calls});
  return space;
}

}  // namespace

void win32::BoundaryTraits::Close(HANDLE boundary) noexcept {
  kNamespaces.DeleteBoundaryDescriptor(boundary);
}

void win32::NamespaceTraits::Close(HANDLE private_namespace) noexcept {
  kNamespaces.ClosePrivateNamespace(private_namespace, 0);
}

AdminNamespace WindowsLockCalls::CreateAdminNamespace() {
  AdminNamespace space = WithBoundary(*this);
  if (space.Error != 0) return space;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kNamespaceSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return AdminNamespace{GetLastError(), {}, {}};
  const win32::UniqueLocal owned(descriptor);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  HANDLE made = kNamespaces.CreatePrivateNamespaceW(&attributes, space.Boundary.Get(),
                                                    Wide(kLockNamespace).c_str());
  if (!made) return AdminNamespace{GetLastError(), {}, {}};
  space.Namespace = UniqueLockHandle<&LockCalls::CloseNamespace>(made, {this});
  return space;
}

AdminNamespace WindowsLockCalls::OpenAdminNamespace() {
  AdminNamespace space = WithBoundary(*this);
  if (space.Error != 0) return space;
  HANDLE opened =
      kNamespaces.OpenPrivateNamespaceW(space.Boundary.Get(), Wide(kLockNamespace).c_str());
  if (!opened) return AdminNamespace{GetLastError(), {}, {}};
  space.Namespace = UniqueLockHandle<&LockCalls::CloseNamespace>(opened, {this});
  return space;
}

OpenedMutex WindowsLockCalls::CreateMutexA(const std::string& name) {
  const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
  if (!mutex) return OpenedMutex{GetLastError(), {}};
  return OpenedMutex{0, UniqueMutex(mutex, {this})};
}

LockWaitResult WindowsLockCalls::WaitForMutex(const UniqueMutex& mutex, std::uint32_t timeout_ms) {
  // The application window's messages are let in while waiting: the
  // taskbar's word that its button exists is among them, and a window whose
  // messages wait long counts as hung.
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  const HANDLE object = mutex.Get();
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    switch (MsgWaitForMultipleObjects(1, &object, FALSE, left, QS_ALLINPUT)) {
      case WAIT_OBJECT_0:
        return LockWaitResult{LockWait::kAcquired, 0};
      case WAIT_ABANDONED_0:
        return LockWaitResult{LockWait::kAbandoned, 0};
      case WAIT_OBJECT_0 + 1:
        PumpApplicationMessages();
        break;
      case WAIT_TIMEOUT:
        return LockWaitResult{LockWait::kTimedOut, 0};
      default:
        return LockWaitResult{LockWait::kFailed, GetLastError()};
    }
  }
}

void WindowsLockCalls::ReleaseMutex(void* mutex) noexcept {
  ::ReleaseMutex(mutex);
}

void WindowsLockCalls::CloseMutex(void* mutex) noexcept {
  win32::HandleTraits::Close(mutex);
}

void WindowsLockCalls::CloseNamespace(void* private_namespace) noexcept {
  win32::NamespaceTraits::Close(private_namespace);
}

void WindowsLockCalls::DeleteBoundary(void* boundary) noexcept {
  win32::BoundaryTraits::Close(boundary);
}
