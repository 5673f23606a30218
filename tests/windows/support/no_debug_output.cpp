// Linked into every Windows test program (see wintest_support).
//
// Under 32-bit Wine running in qemu-user, OutputDebugStringA kills the
// process when another thread is waiting in a system call: that thread gets a
// signal whose context qemu fills without a trap number, and Wine takes it
// for a fault inside the server call. GoogleTest calls OutputDebugStringA for
// every failed expectation, and by then its thread-local registry has a
// watcher thread waiting; so a failing test crashed its program instead of
// being reported. Here the program's import of OutputDebugStringA points at
// a function that does nothing; the text still goes to stdout.
#include <windows.h>

namespace {

void WINAPI NoDebugOutput(LPCSTR) {}

}  // namespace

// The import slot itself: defined here, kernel32's is never linked.
extern "C" void(WINAPI* VelmoraOutputDebugStringA)(LPCSTR) asm("__imp__OutputDebugStringA@4");
void(WINAPI* VelmoraOutputDebugStringA)(LPCSTR) = NoDebugOutput;
