// The Windows calls behind the working folder's lock.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <string>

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

std::wstring Wide(std::string_view text) {
  return std::wstring(text.begin(), text.end());  // ASCII names only
}

}  // namespace

class WorkFolderLock::Calls final : public LockCalls {
 public:
  ~Calls() {
    if (owned_) ::ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
    if (namespace_) functions_.ClosePrivateNamespace(namespace_, 0);
    if (boundary_) functions_.DeleteBoundaryDescriptor(boundary_);
  }

  std::uint32_t CreateAdminNamespace() override {
    if (!boundary_) {
      if (!functions_.Complete()) return kNoPrivateNamespaces;
      boundary_ = functions_.CreateBoundaryDescriptorW(Wide(kLockNamespace).c_str(), 0);
      if (!boundary_) return kNoPrivateNamespaces;
      BYTE sid[SECURITY_MAX_SID_SIZE];
      DWORD size = sizeof sid;
      if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) ||
          !functions_.AddSIDToBoundaryDescriptor(&boundary_, sid))
        return GetLastError();
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kNamespaceSecurity, SDDL_REVISION_1,
                                                              &descriptor, nullptr))
      return GetLastError();
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    namespace_ =
        functions_.CreatePrivateNamespaceW(&attributes, boundary_, Wide(kLockNamespace).c_str());
    const DWORD error = namespace_ ? 0 : GetLastError();
    LocalFree(descriptor);
    return error;
  }

  std::uint32_t OpenAdminNamespace() override {
    namespace_ = functions_.OpenPrivateNamespaceW(boundary_, Wide(kLockNamespace).c_str());
    return namespace_ ? 0 : GetLastError();
  }

  std::uint32_t CreateMutexA(const std::string& name) override {
    mutex_ = ::CreateMutexA(nullptr, FALSE, name.c_str());
    return mutex_ ? 0 : GetLastError();
  }

  LockWaitResult WaitForMutex(std::uint32_t timeout_ms) override {
    switch (WaitForSingleObject(mutex_, timeout_ms)) {
      case WAIT_OBJECT_0:
        owned_ = true;
        return LockWaitResult{LockWait::kAcquired, 0};
      case WAIT_ABANDONED:
        owned_ = true;
        return LockWaitResult{LockWait::kAbandoned, 0};
      case WAIT_TIMEOUT:
        return LockWaitResult{LockWait::kTimedOut, 0};
      default:
        return LockWaitResult{LockWait::kFailed, GetLastError()};
    }
  }

  void ReleaseMutex() override {
    if (owned_) ::ReleaseMutex(mutex_);
    owned_ = false;
  }

 private:
  NamespaceFunctions functions_;
  HANDLE boundary_ = nullptr;
  HANDLE namespace_ = nullptr;
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
};

WorkFolderLock::WorkFolderLock(const std::string& folder) : calls_(std::make_unique<Calls>()) {
  LockWorkFolder(folder, *calls_);
}

WorkFolderLock::~WorkFolderLock() {
  calls_->ReleaseMutex();
}
