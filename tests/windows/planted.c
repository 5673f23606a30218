/* A DLL that a launcher must never load: the tests plant it beside the
 * executable and in the current folder under the names they look for. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
