// The text of the top-level failure report, and the names and messages under
// which system exceptions (an access violation, for example) reach it.
//
// Portable and free of heap use: the report may be shown from the
// unhandled-exception filter, where the heap may be what failed. Every text is
// written into a caller's fixed buffer, which is never written past; a text
// that does not fit is cut and ends in "...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The report's texts and their string-table entries.
#include "base/launcher_contract.h"

// MB_ICONERROR | MB_TASKMODAL, with OK as the only button.
inline constexpr std::uint32_t kReportStyle = 0x2010;

// The module's file name is cut to this many bytes.
inline constexpr std::size_t kReportModuleNameLimit = 63;
// Room for the whole report text, terminating zero included. A message that
// names a path of the usual length fits many times over.
inline constexpr std::size_t kReportTextCapacity = 2048;

struct FailureReportFields {
  std::string_view ClassName;   // e.g. "EFCreateError"
  std::string_view ModulePath;  // full path of the running executable
  std::uint32_t Address;        // raise address counted from the report origin
  std::string_view Message;     // the exception's message text
};

// Fills `format` into `out`: each directive (%s, %p, ...) takes the next of
// class name, module name, address (8 upper-case hex digits), message and
// full stop, in that order; "%%" gives "%". Returns the length written;
// `out` is zero-terminated unless it is empty.
std::size_t FormatFailureReport(std::span<char> out, std::string_view format,
                                const FailureReportFields& fields) noexcept;

// The part of the path after its last backslash, cut to 63 bytes.
std::string_view ReportModuleName(std::string_view module_path) noexcept;

// "." when the message is not empty and does not end in "."; otherwise "".
std::string_view FullStop(std::string_view message) noexcept;

// A code address counted from the report's origin. An unknown address (0)
// stays 0.
std::uint32_t ReportAddress(std::uintptr_t address, std::uintptr_t origin) noexcept;

// Eight upper-case hex digits, zero-terminated.
void FormatHex8(std::uint32_t value, char (&out)[9]) noexcept;

// What the unhandled-exception filter knows of a system exception.
struct SystemExceptionFields {
  std::uint32_t Code;           // EXCEPTION_RECORD::ExceptionCode
  std::uintptr_t Address;       // where it happened, as an absolute address
  std::string_view ModuleName;  // the module that holds Address
  bool HasAccessInfo;           // an access violation with its two parameters
  std::uint32_t AccessKind;     // 0 read, 1 write, 8 execute
  std::uintptr_t DataAddress;   // the address that was accessed
};

// The exception class under which a system exception is reported.
std::string_view SystemExceptionClassName(std::uint32_t code) noexcept;

// The German message of a system exception, written into `out` as above.
std::size_t FormatSystemExceptionMessage(std::span<char> out,
                                         const SystemExceptionFields& fields) noexcept;

// The report's Windows calls.
class ReportCalls {
 public:
  // True for the first report of the process only: a second failure while
  // a report shows (in the report itself, say) ends the process at once.
  virtual bool BeginReport() noexcept = 0;
  // The string-table entry `id` in `room`, or `fallback` where the table
  // lacks it.
  virtual std::string_view LoadText(unsigned id, std::span<char> room,
                                    std::string_view fallback) noexcept = 0;
  // The executable's full path in `out`, zero-terminated.
  virtual std::string_view ExecutablePath(std::span<char> out) noexcept = 0;
  // Where the report's addresses count from: the start of the executable's
  // code, so that they read as offsets into the linker's map.
  virtual std::uintptr_t ReportOrigin() noexcept = 0;
  // MessageBoxA(no owner, text, title, kReportStyle).
  virtual void ShowMessageBox(const char* text, const char* title) noexcept = 0;

 protected:
  ~ReportCalls() = default;
};

// The real calls (failure_report_win32.cpp), and the unhandled-exception
// filter that turns a system exception into the report and exit code 1.
class WindowsReportCalls final : public ReportCalls {
 public:
  bool BeginReport() noexcept override;
  std::string_view LoadText(unsigned id, std::span<char> room,
                            std::string_view fallback) noexcept override;
  std::string_view ExecutablePath(std::span<char> out) noexcept override;
  std::uintptr_t ReportOrigin() noexcept override;
  void ShowMessageBox(const char* text, const char* title) noexcept override;

  // Installs the filter, first thing at start-up.
  void InstallFilter() noexcept;
};

// Shows the failure report for an exception of class `class_name` with
// `message`, raised at `address` (absolute; null when unknown): the string
// table's format and title, filled in static storage, never on the heap or
// the stack, which may be what failed.
void ShowFailureReport(ReportCalls& calls, std::string_view class_name, std::string_view message,
                       const void* address) noexcept;

// Shows the failure report for the exception being handled; called inside a
// catch block. std::bad_alloc is reported as EOutOfMemory.
void ReportCurrentException(ReportCalls& calls) noexcept;
