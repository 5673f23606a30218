// The exception base of the codec and the launcher, and the platform's classes
// that both raise. The codec's own classes are beside it (lzh/lzh_exceptions.h),
// the launcher's beside it (launcher/launcher_exceptions.h).
//
// Every failure travels as an object derived from Exception. It carries the
// message text, the class name that the launcher's failure report shows, and
// the code address at which it was raised (the return address of the
// constructor's caller, so the report points into the function that raised).
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  // Not inlined, so that the caller's return address is the raise site.
  [[gnu::noinline]] explicit Exception(std::string message);
  ~Exception() override = default;

  // The class name shown in the failure report.
  virtual const char* ClassName() const noexcept { return "Exception"; }

  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // Code address at which the exception was raised; 0 when unknown.
  const void* RaiseAddress() const noexcept { return raise_address_; }

 protected:
  Exception(std::string message, const void* raise_address) noexcept;

 private:
  std::string message_;
  const void* raise_address_;
};

// Declares an exception class with its base and report name. The constructor
// is not inlined for the same reason as Exception's.
#define VELMORA_DECLARE_EXCEPTION(Name, Base)                                     \
  class Name : public Base {                                                    \
   public:                                                                      \
    [[gnu::noinline]] explicit Name(std::string message)                        \
        : Base(std::move(message), __builtin_return_address(0)) {}             \
    const char* ClassName() const noexcept override { return #Name; }           \
                                                                                \
   protected:                                                                   \
    Name(std::string message, const void* raise_address) noexcept              \
        : Base(std::move(message), raise_address) {}                            \
  }

VELMORA_DECLARE_EXCEPTION(EStreamError, Exception);
VELMORA_DECLARE_EXCEPTION(EFCreateError, EStreamError);
VELMORA_DECLARE_EXCEPTION(EFilerError, EStreamError);
VELMORA_DECLARE_EXCEPTION(EWriteError, EFilerError);
VELMORA_DECLARE_EXCEPTION(EResNotFound, Exception);
VELMORA_DECLARE_EXCEPTION(EOutOfMemory, Exception);

// The platform's message for exhausted memory, which std::bad_alloc becomes.
inline constexpr const char kOutOfMemoryMessage[] = "Speicher reicht nicht aus";
