/*
 * Builds the text of the failure report in fixed buffers and has a ReportCalls show it.
 * ReportCurrentException rethrows the exception in flight to learn its type and hands class name,
 * message and address to ShowFailureReport, which fills the static Room and ends in one message
 * box. Report and system exception texts both run through FillFormat, which writes by way of
 * BoundedText, so cutting and termination are settled in one place. BeginReport has to grant the
 * report before Room is touched, since Room is shared and has no lock.
 */
#include "launcher/failure_report.h"

#include <algorithm>
#include <exception>
#include <new>

#include "base/exception.h"

namespace {

constexpr std::string_view kCutMarker = "...";

// Appends to a fixed buffer and keeps room for the terminating zero.
class BoundedText {
 public:
  explicit BoundedText(std::span<char> out) noexcept : out_(out) {}

  // Once a text has been cut the room is 0, so later calls add nothing and the cut stays recorded
  // for Finish.
  void Append(std::string_view text) noexcept {
    if (out_.empty()) return;
    // The 1 held back is for the zero byte; length_ never exceeds size - 1, so this can't wrap
    // below zero.
    const std::size_t room = out_.size() - 1 - length_;
    const std::size_t n = std::min(room, text.size());
    std::copy_n(text.data(), n, out_.data() + length_);
    length_ += n;
    if (n < text.size()) cut_ = true;
  }

  // Overwrites the last bytes with the marker rather than adding it, as a cut text has filled the
  // buffer: "abcdefghij" in 8 bytes is held as "abcdefg" and becomes "abcd...". A buffer too small
  // for the marker takes just the part that fits.
  std::size_t Finish() noexcept {
    if (out_.empty()) return 0;
    if (cut_) {
      const std::size_t marker = std::min(kCutMarker.size(), length_);
      std::copy_n(kCutMarker.data(), marker, out_.data() + length_ - marker);
    }
    out_[length_] = '\0';
    return length_;
  }

 private:
  std::span<char> out_;
  std::size_t length_ = 0;
  bool cut_ = false;
};

// Fills each directive of `format` with the next of `args`; directives
// beyond the last argument stay empty.
std::size_t FillFormat(std::span<char> out, std::string_view format,
                       std::span<const std::string_view> args) noexcept {
  BoundedText text(out);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A lone "%" at the very end has no directive letter after it and is copied as it stands.
    if (format[i] != '%' || i + 1 == format.size()) {
      text.Append(format.substr(i, 1));
      continue;
    }
    ++i;
    // "%%" uses up no argument, so the ones after it keep their places.
    if (format[i] == '%') {
      text.Append("%");
    } else if (next < args.size()) {
      // The letter itself is not looked at: %s and %p act alike, and the order alone decides. An
      // argument is copied without being scanned, so a "%" in an exception's message stays plain
      // text.
      text.Append(args[next++]);
    }
  }
  return text.Finish();
}

struct SystemException {
  std::uint32_t Code;
  std::string_view ClassName;
  std::string_view Message;
};

// The platform's classes and German texts for the system exceptions that it
// knows by name; every other code is an EExternalException.
constexpr SystemException kSystemExceptions[] = {
    {0xC0000005, "EAccessViolation", "Zugriffsverletzung"},
    {0xC0000094, "EDivByZero", "Division durch Null"},
    {0xC0000095, "EIntOverflow",
     "Integer-\xDC"
     "berlauf"},
    {0xC000008C, "ERangeError",
     "Fehler bei Bereichspr\xFC"
     "fung"},
    {0xC000008E, "EZeroDivide", "Gleitkommadivision durch Null"},
    {0xC0000091, "EOverflow",
     "Gleitkomma\xFC"
     "berlauf"},
    {0xC0000093, "EUnderflow", "Gleitkommaunterlauf"},
    {0xC000008D, "EInvalidOp", "Ung\xFCltige Gleitkommaoperation"},
    {0xC000008F, "EInvalidOp", "Ung\xFCltige Gleitkommaoperation"},
    {0xC0000090, "EInvalidOp", "Ung\xFCltige Gleitkommaoperation"},
    {0xC0000092, "EInvalidOp", "Ung\xFCltige Gleitkommaoperation"},
    {0xC0000096, "EPrivilege", "Privilegierte Anweisung"},
    {0xC00000FD, "EStackOverflow",
     "Stack-\xDC"
     "berlauf"},
};

// Null means the code is not in the table; callers then fall back to the generic class or message.
const SystemException* FindSystemException(std::uint32_t code) noexcept {
  for (const SystemException& e : kSystemExceptions)
    if (e.Code == code) return &e;
  return nullptr;
}

// Room for a module's path of any length: the longest path Windows knows,
// and its zero byte.
constexpr std::size_t kModulePathRoom = 32768;

// The report's working storage: static rather than on the stack, which may
// be exhausted when a report is due, and used by one report per process.
struct ReportRoom {
  char ModulePath[kModulePathRoom];
  char Format[256];
  char Title[128];
  char TitleText[128];
  char Text[kReportTextCapacity];
};
// Inputs and result have separate arrays because the views of path and format still point in here
// while Text is being filled.
ReportRoom Room;

}  // namespace

// Works from the lowest digit leftwards, so short values get leading zeros: 0x1A2B gives
// "00001A2B".
void FormatHex8(std::uint32_t value, char (&out)[9]) noexcept {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i) {
    out[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  out[8] = '\0';
}

// The result is a view into the caller's path, valid only as long as that is. A path without a
// backslash counts as a file name whole.
std::string_view ReportModuleName(std::string_view module_path) noexcept {
  const std::size_t slash = module_path.find_last_of('\\');
  std::string_view name =
      slash == std::string_view::npos ? module_path : module_path.substr(slash + 1);
  return name.substr(0, std::min(name.size(), kReportModuleNameLimit));
}

std::string_view FullStop(std::string_view message) noexcept {
  return !message.empty() && message.back() != '.' ? "." : "";
}

// With origin 0x401000, address 0x405A10 gives 0x4A10. Without the test for 0, an unknown address
// would wrap to 0xFFBFF000 and look like a real one.
std::uint32_t ReportAddress(std::uintptr_t address, std::uintptr_t origin) noexcept {
  if (address == 0) return 0;
  return static_cast<std::uint32_t>(address - origin);
}

std::size_t FormatFailureReport(std::span<char> out, std::string_view format,
                                const FailureReportFields& fields) noexcept {
  char address[9];
  FormatHex8(fields.Address, address);
  // The order here is the contract with the format string, including one loaded from the string
  // table.
  const std::string_view args[] = {fields.ClassName, ReportModuleName(fields.ModulePath), address,
                                   fields.Message, FullStop(fields.Message)};
  return FillFormat(out, format, args);
}

std::string_view SystemExceptionClassName(std::uint32_t code) noexcept {
  const SystemException* known = FindSystemException(code);
  return known ? known->ClassName : "EExternalException";
}

std::size_t FormatSystemExceptionMessage(std::span<char> out,
                                         const SystemExceptionFields& fields) noexcept {
  char code[9];
  FormatHex8(fields.Code, code);
  char address[9];
  FormatHex8(static_cast<std::uint32_t>(fields.Address), address);
  char data[9];
  FormatHex8(static_cast<std::uint32_t>(fields.DataAddress), data);

  const SystemException* known = FindSystemException(fields.Code);
  if (!known) {
    const std::string_view args[] = {code};
    return FillFormat(out, "Externe Exception %s", args);
  }
  // The table's text has no directives; it goes through FillFormat for the cut and the zero byte.
  if (fields.Code != 0xC0000005) return FillFormat(out, known->Message, {});
  if (!fields.HasAccessInfo) {
    const std::string_view args[] = {address, fields.ModuleName};
    return FillFormat(out, "Zugriffsverletzung bei Adresse %p in Modul '%s'", args);
  }
  // Any kind other than 1 and 8 is worded as a read.
  std::string_view access = "Lesen von";
  if (fields.AccessKind == 1) access = "Schreiben auf";
  if (fields.AccessKind == 8) access = "Ausf\xFChren an";
  const std::string_view args[] = {address, fields.ModuleName, access, data};
  return FillFormat(out, "Zugriffsverletzung bei Adresse %p in Modul '%s'. %s Adresse %p", args);
}

void ShowFailureReport(ReportCalls& calls, std::string_view class_name, std::string_view message,
                       const void* address) noexcept {
  if (!calls.BeginReport()) return;
  const std::string_view module_path = calls.ExecutablePath(Room.ModulePath);
  const std::string_view format = calls.LoadText(kReportFormatStringId, Room.Format, kReportFormat);
  const std::string_view title = calls.LoadText(kReportTitleStringId, Room.Title, kReportTitle);
  // The title is copied because the message box needs a zero-terminated string and a view doesn't
  // promise one. Over 127 bytes it is cut, without the marker.
  const std::size_t title_length = std::min(title.size(), sizeof Room.TitleText - 1);
  std::copy_n(title.data(), title_length, Room.TitleText);
  Room.TitleText[title_length] = '\0';

  FailureReportFields fields;
  fields.ClassName = class_name;
  fields.ModulePath = module_path;
  fields.Address = ReportAddress(reinterpret_cast<std::uintptr_t>(address), calls.ReportOrigin());
  fields.Message = message;
  FormatFailureReport(Room.Text, format, fields);
  calls.ShowMessageBox(Room.Text, Room.TitleText);
}

// Must run while an exception is being handled: a bare throw with none active ends the process.
// The handlers stay active during the report, so the views of the exception's texts remain valid.
void ReportCurrentException(ReportCalls& calls) noexcept {
  try {
    throw;
  } catch (const Exception& e) {
    ShowFailureReport(calls, e.ClassName(), e.Message(), e.RaiseAddress());
  } catch (const std::bad_alloc&) {
    // Has to come before std::exception, its base class, which would otherwise catch it.
    ShowFailureReport(calls, "EOutOfMemory", kOutOfMemoryMessage, nullptr);
  } catch (const std::exception& e) {
    ShowFailureReport(calls, "Exception", e.what(), nullptr);
  } catch (...) {
    // Nothing is known of the object here; the empty message also gets no full stop, and the null
    // address shows as 00000000.
    ShowFailureReport(calls, "Exception", "", nullptr);
  }
}
