// A stand-in launcher for the failure-report and start-up tests: the real
// start-up (RunLauncher) and fixed resources around a sequence that fails in
// the way the first argument names. The real launcher reads no arguments, so
// these cases need a program of their own.
//
//   report_probe.exe MODE [OUT]
//
// Failure modes end in the report (see kModes). The "dll-*" modes report how
// DLL search behaves instead, through the exit code. OUT, where given, is a
// file that receives "name=hex" lines with code offsets the test checks the
// report's address against.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "base/launcher_contract.h"
#include "launcher/application_win32.h"
#include "launcher/launcher_exceptions.h"
#include "launcher/temp_folder.h"

namespace {

std::string_view Mode;

std::uintptr_t CodeOrigin() {
  const auto base = reinterpret_cast<std::uintptr_t>(HInstance);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return base + nt->OptionalHeader.BaseOfCode;
}

// Where each raising function starts, counted as the report counts.
void WriteOffsets(const char* out_path,
                  std::initializer_list<std::pair<const char*, const void*>> fns) {
  if (!out_path) return;
  std::FILE* out = std::fopen(out_path, "w");
  if (!out) return;
  std::fprintf(out, "origin=%08lX\n", static_cast<unsigned long>(CodeOrigin()));
  for (const auto& [name, fn] : fns)
    std::fprintf(out, "%s=%08lX\n", name,
                 static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(fn) - CodeOrigin()));
  std::fclose(out);
}

[[gnu::noinline]] void RaiseFCreate() {
  throw EFCreateError(
      "Kann Datei C:\\Temp\\Inst-Setup_Velmora2024_Win64\\velmora.ex_ nicht erstellen");
}

// Held in variables, so that the compiler cannot see the bad accesses coming.
volatile std::uintptr_t WriteAddress = 0x10;
volatile std::uintptr_t ReadAddress = 0x20;
volatile int Zero = 0;

[[gnu::noinline]] void WriteToLowAddress() {
  *reinterpret_cast<volatile int*>(WriteAddress) = 1;
}

[[gnu::noinline]] int ReadFromLowAddress() {
  return *reinterpret_cast<volatile int*>(ReadAddress);
}

// Calls itself until the stack runs out (Deeper is never false, but the
// compiler can't know).
volatile bool Deeper = true;
[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  return (Deeper ? Recurse(depth + 1) : 0) + frame[0];
}

// A standard exception that is no Exception. (Not std::runtime_error: a
// launcher, and so this probe, links without the library's standard
// exception classes; see launcher/lean_runtime_win32.cpp.)
class NotAnException : public std::exception {
 public:
  const char* what() const noexcept override { return "boom"; }
};

// The C++ library finds the fault: a string longer than it can hold.
[[gnu::noinline]] void AskTheLibraryForTooLongAString() {
  std::string text;
  text.reserve(text.max_size() + static_cast<std::size_t>(Zero) + 1);
}

void Sequence() {
  if (Mode == "startup") throw EResNotFound("Ressource Test1 nicht gefunden");
  Application.SetTitle(AppTitle);
  if (Mode == "efcreate") RaiseFCreate();
  if (Mode == "message-with-stop") throw EResNotFound("Satz mit Punkt.");
  if (Mode == "empty-message") throw Exception("");
  if (Mode == "long-message") throw Exception(std::string(10000, 'x') + "END");
  if (Mode == "bad-alloc") {
    // Far more than any process can have (0xFFFFFFF0 in a 32-bit one).
    volatile std::size_t huge = SIZE_MAX - 15;
    char* never = new char[huge];
    never[0] = 0;
  }
  if (Mode == "std-exception") throw NotAnException();
  if (Mode == "length-error") AskTheLibraryForTooLongAString();
  if (Mode == "access-violation-write") WriteToLowAddress();
  if (Mode == "access-violation-read") std::exit(ReadFromLowAddress());
  if (Mode == "access-violation-raised") {
    // What Windows raises for a write to 0x10, raised by hand.
    const ULONG_PTR details[] = {1, 0x10};
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, details);
  }
  if (Mode == "divide-by-zero") std::exit(10 / Zero);
  if (Mode == "stack-overflow") std::exit(Recurse(0));
  if (Mode == "temp-folder") {
    WindowsTempFolderCalls calls;
    QueryTempFolder(calls);
  }
  if (Mode == "no-failure") return;
  throw Exception("unknown probe mode");
}

// Exit code of the dll-* modes: bit 0 the DLL beside the executable was
// loaded, bit 1 the one in the current folder, bit 3 a system DLL could not
// be loaded. "dll-fallback" takes the search restriction of a system without
// SetDefaultDllDirectories.
struct ProbeSequence final : LauncherSteps {
  void Run() override { Sequence(); }
};

int ProbeDllSearch() {
  int result = 0;
  if (Mode == "dll-restricted") RestrictDllSearch();
  if (Mode == "dll-fallback") KeepCurrentFolderOutOfDllSearch();
  if (LoadLibraryA("velmora_planted.dll")) result |= 1;
  if (LoadLibraryA("velmora_planted_cwd.dll")) result |= 2;
  if (!LoadLibraryA("version.dll")) result |= 8;
  return result;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  Mode = __argc > 1 ? __argv[1] : "";
  WriteOffsets(__argc > 2 ? __argv[2] : nullptr,
               {{"RaiseFCreate", reinterpret_cast<const void*>(&RaiseFCreate)},
                {"WriteToLowAddress", reinterpret_cast<const void*>(&WriteToLowAddress)},
                {"ReadFromLowAddress", reinterpret_cast<const void*>(&ReadFromLowAddress)}});
  if (Mode.starts_with("dll-")) return ProbeDllSearch();
  ProbeSequence sequence;
  return RunLauncher(sequence);
}
