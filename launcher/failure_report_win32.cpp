// The failure report's Windows side: the unhandled-exception filter, the
// report's message box and the end of the process after it.
#include <windows.h>

#include <span>

#include "launcher/application_win32.h"
#include "launcher/failure_report.h"

namespace {

// Stack that Windows keeps back for the unhandled-exception filter after a
// stack overflow: room to start a thread.
constexpr ULONG kStackGuarantee = 16 * 1024;

// Room for a module's path of any length: the longest path Windows knows,
// and its zero byte.
constexpr std::size_t kModulePathRoom = 32768;

// The filter's working storage: static rather than on the stack, which may
// be exhausted when a report is due, and used by one report per process.
struct FilterRoom {
  char FaultModulePath[kModulePathRoom];
  char SystemMessage[512];
};
FilterRoom Room;

// Set once a report is being shown: a second failure meanwhile (in the
// report itself, say) ends the process at once.
volatile LONG ReportStarted = 0;

// The system exception that the filter hands over to the report.
EXCEPTION_RECORD PendingException;

// The report's calls for the filter, which has no caller to get them from.
WindowsReportCalls FilterReports;

// The full path of the module that holds `address`, or of the executable.
void ModulePathOf(const void* address, std::span<char> out) noexcept {
  MEMORY_BASIC_INFORMATION info = {};
  DWORD length = 0;
  if (address && VirtualQuery(address, &info, sizeof info) != 0 && info.State == MEM_COMMIT)
    length = GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), out.data(),
                                static_cast<DWORD>(out.size() - 1));
  if (length == 0)
    length = GetModuleFileNameA(nullptr, out.data(), static_cast<DWORD>(out.size() - 1));
  out[length < out.size() ? length : out.size() - 1] = '\0';
}

[[noreturn]] void EndProcess(UINT exit_code) noexcept {
  Application.Destroy();
  ExitProcess(exit_code);
}

// Shows the report of PendingException.
void ReportPendingException() noexcept {
  const EXCEPTION_RECORD& record = PendingException;
  ModulePathOf(record.ExceptionAddress, Room.FaultModulePath);

  SystemExceptionFields fields = {};
  fields.Code = record.ExceptionCode;
  fields.Address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
  fields.ModuleName = ReportModuleName(Room.FaultModulePath);
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    fields.HasAccessInfo = true;
    fields.AccessKind = static_cast<std::uint32_t>(record.ExceptionInformation[0]);
    fields.DataAddress = record.ExceptionInformation[1];
  }
  const std::size_t length = FormatSystemExceptionMessage(Room.SystemMessage, fields);
  ShowFailureReport(FilterReports, SystemExceptionClassName(record.ExceptionCode),
                    std::string_view(Room.SystemMessage, length), record.ExceptionAddress);
}

// Shows the report of PendingException from a thread of its own and ends
// the process there: the failed thread's stack is spent.
DWORD WINAPI ReportPendingExceptionAndEnd(void*) {
  ReportPendingException();
  // The application window goes with the process; destroying it is for the
  // thread that made it, which can't do it now.
  ExitProcess(1);
}

// Runs on the thread that failed. After a stack overflow that thread has
// next to nothing of its stack left (under Wine less than a kilobyte, even
// with a guarantee), so the filter only notes the exception and has the
// report shown, and the process ended, by a thread of its own.
LONG WINAPI FailureFilter(EXCEPTION_POINTERS* pointers) {
  if (ReportStarted) ExitProcess(1);
  PendingException = *pointers->ExceptionRecord;
  if (PendingException.ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    const HANDLE reporter =
        CreateThread(nullptr, 0, ReportPendingExceptionAndEnd, nullptr, 0, nullptr);
    if (reporter) {
      WaitForSingleObject(reporter, INFINITE);
      ExitProcess(1);
    }
  }
  ReportPendingException();
  EndProcess(1);
}

}  // namespace

void WindowsReportCalls::InstallFilter() noexcept {
  SetUnhandledExceptionFilter(FailureFilter);
  // Stack kept back for the filter after an overflow, where Windows honours
  // it: enough to start the thread that shows the report.
  ULONG guarantee = kStackGuarantee;
  SetThreadStackGuarantee(&guarantee);
}

bool WindowsReportCalls::BeginReport() noexcept {
  return InterlockedExchange(&ReportStarted, 1) == 0;
}

std::string_view WindowsReportCalls::LoadText(unsigned id, std::span<char> room,
                                              std::string_view fallback) noexcept {
  const int length = LoadStringA(HInstance, id, room.data(), static_cast<int>(room.size()));
  return length > 0 ? std::string_view(room.data(), static_cast<std::size_t>(length)) : fallback;
}

std::string_view WindowsReportCalls::ExecutablePath(std::span<char> out) noexcept {
  ModulePathOf(nullptr, out);
  return out.data();
}

// Code addresses in the report are counted from the start of the image's code,
// so that they read as offsets into the linker's map of the executable.
std::uintptr_t WindowsReportCalls::ReportOrigin() noexcept {
  const auto base = reinterpret_cast<std::uintptr_t>(HInstance);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return base + nt->OptionalHeader.BaseOfCode;
}

void WindowsReportCalls::ShowMessageBox(const char* text, const char* title) noexcept {
  MessageBoxA(nullptr, text, title, kReportStyle);
}
