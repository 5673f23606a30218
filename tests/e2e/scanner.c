/* Plays an on-access virus scanner for the end-to-end tests: it opens every
 * new file in a folder, for reading and with read sharing only, as soon as
 * the program that wrote it has closed it, and holds it for a while:
 *   scanner.exe FOLDER HOLD_MS STOP_FILE [FIRST]
 * With FIRST (a file name), it first waits for that one file alone, trying
 * to open it over and over, and holds it the moment its writer has closed
 * it. It watches FOLDER until STOP_FILE exists (or three minutes have passed),
 * and counts the files it held in STOP_FILE's folder, file "scanned". A file
 * counts as new again when it is another file (index) or was written since.
 * The folder is listed through a handle shared in every way, as Windows'
 * own listing opens it (Wine's FindFirstFile keeps others from deleting the
 * folder while it lists, which no scanner on Windows does). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define MAX_SEEN 4096
#define MAX_HELD 256

typedef struct {
  DWORD volume, index_high, index_low, size;
  FILETIME written;
} Identity;

static Identity seen[MAX_SEEN];
static int seen_count = 0;

static struct {
  HANDLE file;
  DWORD since;
} held[MAX_HELD];

static int Seen(const Identity* id) {
  for (int i = 0; i < seen_count; ++i)
    if (memcmp(&seen[i], id, sizeof *id) == 0) return 1;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  const DWORD hold_ms = (DWORD)strtoul(argv[2], NULL, 10);
  const DWORD start = GetTickCount();
  int scanned = 0;
  if (argc == 5) {
    char path[MAX_PATH * 2];
    snprintf(path, sizeof path, "%s\\%s", argv[1], argv[4]);
    HANDLE file = INVALID_HANDLE_VALUE;
    while (file == INVALID_HANDLE_VALUE && GetTickCount() - start < 180000 &&
           GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) {
      file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
      if (file == INVALID_HANDLE_VALUE) Sleep(0);
    }
    if (file != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info;
      Identity id;
      memset(&id, 0, sizeof id);
      if (GetFileInformationByHandle(file, &info)) {
        id.volume = info.dwVolumeSerialNumber;
        id.index_high = info.nFileIndexHigh;
        id.index_low = info.nFileIndexLow;
        id.size = info.nFileSizeLow;
        id.written = info.ftLastWriteTime;
      }
      seen[seen_count++] = id;
      held[0].file = file;
      held[0].since = GetTickCount();
      ++scanned;
    }
  }
  static char listing[64 * 1024];
  while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < 180000) {
    char names[128][MAX_PATH];
    int name_count = 0;
    HANDLE folder = CreateFileA(argv[1], FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (folder != INVALID_HANDLE_VALUE) {
      FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
      while (GetFileInformationByHandleEx(folder, kind, listing, sizeof listing)) {
        kind = FileIdBothDirectoryInfo;
        for (size_t offset = 0;;) {
          const FILE_ID_BOTH_DIR_INFO* info = (const FILE_ID_BOTH_DIR_INFO*)(listing + offset);
          if (!(info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name_count < 128) {
            int length = WideCharToMultiByte(CP_ACP, 0, info->FileName,
                                             (int)(info->FileNameLength / sizeof(WCHAR)),
                                             names[name_count], MAX_PATH - 1, NULL, NULL);
            names[name_count++][length] = '\0';
          }
          if (info->NextEntryOffset == 0) break;
          offset += info->NextEntryOffset;
        }
      }
      CloseHandle(folder);
    }
    for (int n = 0; n < name_count; ++n) {
      {
        char path[MAX_PATH * 2];
        snprintf(path, sizeof path, "%s\\%s", argv[1], names[n]);
        /* Refused while its writer holds it: tried again at once, over and
         * over, so that it is opened the moment its writer closes it. */
        HANDLE file = INVALID_HANDLE_VALUE;
        const DWORD waiting_since = GetTickCount();
        for (;;) {
          file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, NULL);
          if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
              GetTickCount() - waiting_since > 5000)
            break;
          Sleep(0);
        }
        if (file == INVALID_HANDLE_VALUE) continue;
        BY_HANDLE_FILE_INFORMATION info;
        Identity id;
        memset(&id, 0, sizeof id);
        if (GetFileInformationByHandle(file, &info)) {
          id.volume = info.dwVolumeSerialNumber;
          id.index_high = info.nFileIndexHigh;
          id.index_low = info.nFileIndexLow;
          id.size = info.nFileSizeLow;
          id.written = info.ftLastWriteTime;
        }
        int slot = -1;
        for (int i = 0; i < MAX_HELD; ++i)
          if (!held[i].file) {
            slot = i;
            break;
          }
        if (Seen(&id) || slot < 0 || seen_count == MAX_SEEN) {
          CloseHandle(file);
          continue;
        }
        seen[seen_count++] = id;
        held[slot].file = file;
        held[slot].since = GetTickCount();
        ++scanned;
      }
    }
    for (int i = 0; i < MAX_HELD; ++i) {
      if (held[i].file && GetTickCount() - held[i].since >= hold_ms) {
        CloseHandle(held[i].file);
        held[i].file = NULL;
      }
    }
    Sleep(1);
  }
  for (int i = 0; i < MAX_HELD; ++i)
    if (held[i].file) CloseHandle(held[i].file);
  char count_path[MAX_PATH * 2];
  snprintf(count_path, sizeof count_path, "%s", argv[3]);
  char* slash = strrchr(count_path, '\\');
  if (slash) {
    strcpy(slash + 1, "scanned");
    FILE* out = fopen(count_path, "w");
    if (out) {
      fprintf(out, "%d\n", scanned);
      fclose(out);
    }
  }
  return 0;
}
