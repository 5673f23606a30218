// The parts of the C++ runtime that the launcher executable supplies itself,
// in place of the static library's own, to keep the shipped program small.
//
// - The library's default terminate handler prints the type of the pending
//   exception, and so brings the whole symbol demangler (about 45 KB). The
//   launcher is a GUI program with nowhere to print; it catches every
//   exception at the top, so terminate means a broken invariant: end at once.
// - The library's std::__throw_* helpers sit in one unit together with those
//   of every standard exception class; that unit brings the reference-counted
//   string that std::logic_error keeps its text in, and with it a second
//   string implementation (about 75 KB with its unwind tables). The helpers
//   below are the ones the launcher's code calls (std::string and
//   std::allocator call them inline). They throw what the failure report
//   shows anyway: std::bad_alloc stays std::bad_alloc, reported as
//   EOutOfMemory; the others become an Exception with the library's text,
//   reported under the class name "Exception" as a std::logic_error would be,
//   but with the address of the launcher's code that called the library.
//
// If a change in the launcher makes it call another helper of that unit, the
// link pulls the library's unit in beside these definitions and fails with a
// multiple definition: the saving cannot silently turn into a conflict.
// Only launcher executables link this file (velmora_add_launcher); the test
// programs keep the library's own behaviour.
#include <cstdlib>
#include <new>

#include "base/exception.h"

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  std::abort();
}

}  // namespace __gnu_cxx

namespace {

// Reported as "Exception", at the address of the code that called the
// library, which is where the fault lies. (A null text would make
// std::string throw the very error being raised.)
class LibraryError : public Exception {
 public:
  LibraryError(const char* what, const void* raise_address)
      : Exception(what ? what : "", raise_address) {}
};

}  // namespace

namespace std {

void __throw_bad_alloc() {
  throw bad_alloc();
}
void __throw_length_error(const char* what) {
  throw LibraryError(what, __builtin_return_address(0));
}
void __throw_logic_error(const char* what) {
  throw LibraryError(what, __builtin_return_address(0));
}
// The library formats its arguments into the text; the format alone names
// the check that failed, which is what the report needs.
void __throw_out_of_range_fmt(const char* format, ...) {
  throw LibraryError(format, __builtin_return_address(0));
}

}  // namespace std
