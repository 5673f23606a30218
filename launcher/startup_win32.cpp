#include <windows.h>

#include <algorithm>
#include <new>
#include <span>

#include "base/exception.h"
#include "launcher/application.h"
#include "launcher/failure_report.h"
#include "launcher/startup.h"

namespace {

// Code addresses in the report are counted from the start of the image's code,
// so that they read as offsets into the linker's map of the executable.
std::uintptr_t ReportOrigin() noexcept {
  const auto base = reinterpret_cast<std::uintptr_t>(HInstance);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return base + nt->OptionalHeader.BaseOfCode;
}

// A string-table entry, or `fallback` where the table lacks it.
std::string_view LoadText(unsigned id, std::span<char> room, std::string_view fallback) noexcept {
  const int length = LoadStringA(HInstance, id, room.data(), static_cast<int>(room.size()));
  return length > 0 ? std::string_view(room.data(), static_cast<std::size_t>(length)) : fallback;
}

// The file name of the module that holds `address`, or of the executable.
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

LONG WINAPI FailureFilter(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  char module_path[MAX_PATH + 1];
  ModulePathOf(record.ExceptionAddress, module_path);

  SystemExceptionFields fields = {};
  fields.Code = record.ExceptionCode;
  fields.Address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
  fields.ModuleName = ReportModuleName(module_path);
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    fields.HasAccessInfo = true;
    fields.AccessKind = static_cast<std::uint32_t>(record.ExceptionInformation[0]);
    fields.DataAddress = record.ExceptionInformation[1];
  }
  char message[512];
  const std::size_t length = FormatSystemExceptionMessage(message, fields);
  ShowFailureReport(SystemExceptionClassName(record.ExceptionCode),
                    std::string_view(message, length), record.ExceptionAddress);
  EndProcess(1);
}

}  // namespace

DllSearch RestrictDllSearch() noexcept {
  // Looked up at run time: systems without the update that brought it
  // (Vista, 7 and 2008 R2 without KB2533623) lack it.
  const FARPROC proc = GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
  return RestrictDllSearchWith(
      reinterpret_cast<SetDefaultDllDirectoriesProc>(reinterpret_cast<void (*)()>(proc)));
}

DllSearch RestrictDllSearchWith(SetDefaultDllDirectoriesProc set_default) noexcept {
  if (set_default && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) return DllSearch::kSystem32Only;
  // The best such a system offers: the current folder is no longer searched
  // (the executable's own folder still is).
  SetDllDirectoryA("");
  return DllSearch::kWithoutCurrentFolder;
}

void InstallFailureFilter() noexcept {
  SetUnhandledExceptionFilter(FailureFilter);
}

void ShowFailureReport(std::string_view class_name, std::string_view message,
                       const void* address) noexcept {
  char module_path[MAX_PATH + 1];
  ModulePathOf(nullptr, module_path);
  char format_room[256];
  const std::string_view format = LoadText(kReportFormatStringId, format_room, kReportFormat);
  char title_room[128];
  const std::string_view title = LoadText(kReportTitleStringId, title_room, kReportTitle);
  char title_text[128];
  const std::size_t title_length = std::min(title.size(), sizeof title_text - 1);
  std::copy_n(title.data(), title_length, title_text);
  title_text[title_length] = '\0';

  FailureReportFields fields;
  fields.ClassName = class_name;
  fields.ModulePath = module_path;
  fields.Address = ReportAddress(reinterpret_cast<std::uintptr_t>(address), ReportOrigin());
  fields.Message = message;
  char text[kReportTextCapacity];
  FormatFailureReport(text, format, fields);
  MessageBoxA(nullptr, text, title_text, kReportStyle);
}

void ReportCurrentException() noexcept {
  try {
    throw;
  } catch (const Exception& e) {
    ShowFailureReport(e.ClassName(), e.Message(), e.RaiseAddress());
  } catch (const std::bad_alloc&) {
    ShowFailureReport("EOutOfMemory", kOutOfMemoryMessage, nullptr);
  } catch (const std::exception& e) {
    ShowFailureReport("Exception", e.what(), nullptr);
  } catch (...) {
    ShowFailureReport("Exception", "", nullptr);
  }
}

int RunLauncher(void (*sequence)()) {
  InstallFailureFilter();
  int exit_code = 0;
  try {
    RestrictDllSearch();
    Application.CreateHandle();
    sequence();
  } catch (...) {
    // The report shows while the application window, and so the taskbar
    // entry, is still there.
    ReportCurrentException();
    exit_code = 1;
  }
  Application.Destroy();
  return exit_code;
}
