/* The second stage of the end-to-end payload: a small stand-in for the real
 * installer. It proves where and that it ran by writing "stage2-ran.txt" into
 * its current folder: its variant (E2E_STAGE2_ID), its current folder and its
 * own path, one per line. */
#include <windows.h>

#ifndef E2E_STAGE2_ID
#error E2E_STAGE2_ID names the variant
#endif

static void Put(HANDLE file, const char* text) {
  DWORD written;
  WriteFile(file, text, lstrlenA(text), &written, NULL);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  char folder[MAX_PATH + 1] = {0};
  char self[MAX_PATH + 1] = {0};
  GetCurrentDirectoryA(MAX_PATH, folder);
  GetModuleFileNameA(NULL, self, MAX_PATH);

  HANDLE file = CreateFileA("stage2-ran.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  Put(file, E2E_STAGE2_ID "\r\n");
  Put(file, folder);
  Put(file, "\r\n");
  Put(file, self);
  Put(file, "\r\n");
  CloseHandle(file);
  return 0;
}
