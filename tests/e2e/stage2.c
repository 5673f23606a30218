/* The second stage of the end-to-end payload: a small stand-in for the real
 * installer. It proves where, how and that it ran by writing "stage2-ran.txt"
 * into its current folder, one item per line: its variant (E2E_STAGE2_ID),
 * its current folder, its own path, its whole command line, the arguments
 * part of it, and the show command it was given (a number). */
#include <windows.h>

#ifndef E2E_STAGE2_ID
#error E2E_STAGE2_ID names the variant
#endif

static void Put(HANDLE file, const char* text) {
  DWORD written;
  WriteFile(file, text, lstrlenA(text), &written, NULL);
  WriteFile(file, "\r\n", 2, &written, NULL);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show) {
  (void)instance;
  (void)previous;
  char folder[MAX_PATH + 1] = {0};
  char self[MAX_PATH + 1] = {0};
  char show_text[16];
  GetCurrentDirectoryA(MAX_PATH, folder);
  GetModuleFileNameA(NULL, self, MAX_PATH);
  wsprintfA(show_text, "%d", show);

  HANDLE file = CreateFileA("stage2-ran.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  Put(file, E2E_STAGE2_ID);
  Put(file, folder);
  Put(file, self);
  Put(file, GetCommandLineA());
  Put(file, arguments);
  Put(file, show_text);
  CloseHandle(file);
  return 0;
}
