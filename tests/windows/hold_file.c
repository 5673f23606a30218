/* Holds a file open for the Windows tests until it is killed, or for MS
 * milliseconds where given, as a virus scanner holds a file it reads:
 *   hold_file.exe PATH ACCESS SHARE EVENT [MS]
 * opens PATH with CreateFileA(ACCESS, SHARE, OPEN_EXISTING), then sets the
 * named event EVENT and sleeps. PATH may be a folder (it is opened with
 * FILE_FLAG_BACKUP_SEMANTICS, without which a folder can't be opened; a file
 * is opened as without it). Exits 1 if the file can't be opened. */
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  HANDLE file =
      CreateFileA(argv[1], (DWORD)strtoul(argv[2], NULL, 10), (DWORD)strtoul(argv[3], NULL, 10),
                  NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[4]);
  if (!ready || !SetEvent(ready)) return 1;
  Sleep(argc == 6 ? (DWORD)strtoul(argv[5], NULL, 10) : INFINITE);
  CloseHandle(file);
  return 0;
}
