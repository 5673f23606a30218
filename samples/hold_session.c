/* Keeps a Wine session alive for the benchmark: runs until its standard
 * input ends. While any program runs, Wine keeps the desktop that the first
 * window started, as Windows always has one. */
#include <windows.h>

int main(void) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, NULL) && got > 0) {
  }
  return 0;
}
