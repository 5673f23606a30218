/* Asks a program's windows, as Windows does before it marks a program as not
 * responding, whether they still answer:
 *   pinger.exe OUT LIMIT_MS PID
 *   pinger.exe OUT LIMIT_MS NAME [PARENT_PID]
 * It waits for the process (by id, or the one of that executable name,
 * started by PARENT_PID where given), then every 250 ms sends WM_NULL to each
 * of its top-level windows with SendMessageTimeoutA(SMTO_ABORTIFHUNG, 2000
 * ms), until the process ends or LIMIT_MS have passed. A window that is gone
 * by the time it is asked does not count. It writes to OUT, one figure a
 * line:
 *   answered N      messages the windows answered
 *   unanswered N    messages left unanswered within 2 s (or refused as hung)
 *   longest_ms N    the longest time an answer took
 *   windows N       the most windows the process had at once
 *   found N         1 once the process was found, else 0
 * and the same on its standard output. Exit code 0, or 2 for bad arguments. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#define PING_EVERY_MS 250
#define ANSWER_WITHIN_MS 2000
#define MAX_WINDOWS 64

typedef struct {
  DWORD process_id;
  HWND windows[MAX_WINDOWS];
  int count;
} Windows;

static BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  Windows* found = (Windows*)context;
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == found->process_id && found->count < MAX_WINDOWS)
    found->windows[found->count++] = window;
  return TRUE;
}

/* The id of the process named `name` (and started by `parent`, unless 0);
 * the newest where there are several. 0 while there is none. */
static DWORD FindProcess(const char* name, DWORD parent) {
  DWORD found = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry;
  memset(&entry, 0, sizeof entry);
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (parent != 0 && entry.th32ParentProcessID != parent) continue;
    if (lstrcmpiA(entry.szExeFile, name) == 0) found = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return found;
}

static int IsNumber(const char* text) {
  if (!*text) return 0;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return 0;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  const char* out_path = argv[1];
  const DWORD limit_ms = (DWORD)strtoul(argv[2], NULL, 10);
  const char* target = argv[3];
  const DWORD parent = argc == 5 ? (DWORD)strtoul(argv[4], NULL, 10) : 0;
  const DWORD start = GetTickCount();

  HANDLE process = NULL;
  DWORD process_id = 0;
  int found_process = 0;
  while (!process && GetTickCount() - start < limit_ms) {
    process_id = IsNumber(target) ? (DWORD)strtoul(target, NULL, 10) : FindProcess(target, parent);
    if (process_id != 0) process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
    if (!process) Sleep(10);
  }
  found_process = process != NULL;

  unsigned answered = 0, unanswered = 0, most_windows = 0;
  DWORD longest = 0;
  while (process && GetTickCount() - start < limit_ms) {
    Windows found;
    memset(&found, 0, sizeof found);
    found.process_id = process_id;
    EnumWindows(CollectWindow, (LPARAM)&found);
    if ((unsigned)found.count > most_windows) most_windows = (unsigned)found.count;
    for (int i = 0; i < found.count; ++i) {
      const DWORD asked = GetTickCount();
      DWORD_PTR result = 0;
      SetLastError(0);
      const LRESULT ok = SendMessageTimeoutA(found.windows[i], WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                                             ANSWER_WITHIN_MS, &result);
      const DWORD error = GetLastError();
      const DWORD took = GetTickCount() - asked;
      if (ok) {
        ++answered;
        if (took > longest) longest = took;
      } else if (error != ERROR_INVALID_WINDOW_HANDLE && IsWindow(found.windows[i])) {
        ++unanswered;
      }
    }
    if (WaitForSingleObject(process, PING_EVERY_MS) != WAIT_TIMEOUT) break;
  }
  if (process) CloseHandle(process);

  char text[256];
  snprintf(text, sizeof text, "answered %u\nunanswered %u\nlongest_ms %lu\nwindows %u\nfound %d\n",
           answered, unanswered, (unsigned long)longest, most_windows, found_process);
  fputs(text, stdout);
  FILE* out = fopen(out_path, "w");
  if (out) {
    fputs(text, out);
    fclose(out);
  }
  return 0;
}
