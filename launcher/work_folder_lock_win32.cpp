// The Windows calls behind the working folder's lock.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <memory>
#include <string>

#include "launcher/application.h"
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

// A namespace as the portable side holds it: the namespace and the boundary
// it was made or opened with, released in that order.
struct AdminNamespace {
  win32::UniqueBoundary Boundary;
  win32::UniqueNamespace Namespace;
};

std::wstring Wide(std::string_view text) {
  return std::wstring(text.begin(), text.end());  // ASCII names only
}

// The boundary that both the namespace's maker and its openers give.
LockCalls::Opened WithBoundary(std::unique_ptr<AdminNamespace>& space) {
  if (!kNamespaces.Complete()) return {kNoPrivateNamespaces, 0};
  space = std::make_unique<AdminNamespace>();
  space->Boundary.Reset(kNamespaces.CreateBoundaryDescriptorW(Wide(kLockNamespace).c_str(), 0));
  if (!space->Boundary) return {kNoPrivateNamespaces, 0};
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  HANDLE boundary = space->Boundary.Get();
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) ||
      !kNamespaces.AddSIDToBoundaryDescriptor(&boundary, sid))
    return {GetLastError(), 0};
  // Adding a SID may move the descriptor.
  space->Boundary.Release();
  space->Boundary.Reset(boundary);
  return {};
}

LockCalls::Opened Handed(std::unique_ptr<AdminNamespace> space) {
  return {0, reinterpret_cast<LockCalls::Handle>(space.release())};
}

}  // namespace

void win32::BoundaryTraits::Close(HANDLE boundary) noexcept {
  kNamespaces.DeleteBoundaryDescriptor(boundary);
}

void win32::NamespaceTraits::Close(HANDLE private_namespace) noexcept {
  kNamespaces.ClosePrivateNamespace(private_namespace, 0);
}

LockCalls::Opened WindowsLockCalls::CreateAdminNamespace() {
  std::unique_ptr<AdminNamespace> space;
  if (const Opened boundary = WithBoundary(space); boundary.Error != 0) return boundary;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kNamespaceSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return {GetLastError(), 0};
  const win32::UniqueLocal owned(descriptor);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  space->Namespace.Reset(kNamespaces.CreatePrivateNamespaceW(&attributes, space->Boundary.Get(),
                                                             Wide(kLockNamespace).c_str()));
  if (!space->Namespace) return {GetLastError(), 0};
  return Handed(std::move(space));
}

LockCalls::Opened WindowsLockCalls::OpenAdminNamespace() {
  std::unique_ptr<AdminNamespace> space;
  if (const Opened boundary = WithBoundary(space); boundary.Error != 0) return boundary;
  space->Namespace.Reset(
      kNamespaces.OpenPrivateNamespaceW(space->Boundary.Get(), Wide(kLockNamespace).c_str()));
  if (!space->Namespace) return {GetLastError(), 0};
  return Handed(std::move(space));
}

void WindowsLockCalls::CloseNamespace(Handle private_namespace) {
  // The namespace goes first, then its boundary (AdminNamespace's order).
  std::unique_ptr<AdminNamespace> space(reinterpret_cast<AdminNamespace*>(private_namespace));
  space->Namespace.Reset();
}

LockCalls::Opened WindowsLockCalls::CreateMutexA(const std::string& name) {
  const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
  if (!mutex) return {GetLastError(), 0};
  return {0, reinterpret_cast<Handle>(mutex)};
}

LockWaitResult WindowsLockCalls::WaitForMutex(Handle mutex, std::uint32_t timeout_ms) {
  // The application window's messages are let in while waiting: the
  // taskbar's word that its button exists is among them, and a window whose
  // messages wait long counts as hung.
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  const HANDLE object = reinterpret_cast<HANDLE>(mutex);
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

void WindowsLockCalls::CloseMutex(Handle mutex, bool owned) {
  const win32::UniqueHandle held(reinterpret_cast<HANDLE>(mutex));
  if (owned) ReleaseMutex(held.Get());
}
