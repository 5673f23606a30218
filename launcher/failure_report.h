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

// The Windows side (failure_report_win32.cpp).

// Installs the unhandled-exception filter that turns a system exception into
// the failure report and exit code 1.
void InstallFailureFilter() noexcept;

// Shows the failure report for an exception of class `class_name` with
// `message`, raised at `address` (absolute; null when unknown).
void ShowFailureReport(std::string_view class_name, std::string_view message,
                       const void* address) noexcept;

// Shows the failure report for the exception being handled; called inside a
// catch block. std::bad_alloc is reported as EOutOfMemory.
void ReportCurrentException() noexcept;
