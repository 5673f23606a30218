// The real pause between tries: the application window's messages are let
// in while it lasts, so that the window keeps answering through a wait of
// up to the whole bound.
#include <windows.h>

#include "launcher/application_win32.h"
#include "launcher/retry.h"

void WindowsRetryCalls::Sleep(std::uint32_t milliseconds) {
  ++retries_;
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  for (;;) {
    PumpApplicationMessages();
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return;
    // Wakes for the window's next message, or at the deadline.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
  }
}
