// The real pause between tries.
#include <windows.h>

#include "launcher/retry.h"

void WindowsRetryCalls::Sleep(std::uint32_t milliseconds) {
  ++retries_;
  ::Sleep(milliseconds);
}
