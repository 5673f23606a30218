/* The benchmark's second baseline: what the launcher's platform steps cost
 * under Wine without its own work. Same manifest as the launcher, the same
 * zero-size application window, and a shell start of the program named on
 * the command line in its own folder (by default the empty program beside
 * this one); no payload is written and nothing is decoded. */
#include <windows.h>
#include <shellapi.h>
#include <string.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  (void)previous;
  (void)show;
  char program[MAX_PATH + 32] = {0};
  if (command_line && command_line[0]) {
    strncpy(program, command_line, MAX_PATH);
  } else {
    const DWORD n = GetModuleFileNameA(NULL, program, MAX_PATH);
    char* slash = strrchr(program, '\\');
    if (n == 0 || n >= MAX_PATH || !slash) return 1;
    strcpy(slash + 1, "empty_program.exe");
  }
  char folder[MAX_PATH + 32];
  strcpy(folder, program);
  char* slash = strrchr(folder, '\\');
  if (!slash) return 1;
  *slash = '\0';

  const int x = GetSystemMetrics(SM_CXSCREEN) / 2, y = GetSystemMetrics(SM_CYSCREEN) / 2;
  HWND window = CreateWindowExA(0, "STATIC", "Gui_baseline", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE,
                                x, y, 0, 0, NULL, NULL, instance, NULL);
  SetWindowTextA(window, "Setup_Velmora2024_Win64");
  ShellExecuteA(NULL, "open", program, "", folder, SW_SHOW);
  DestroyWindow(window);
  return 0;
}
