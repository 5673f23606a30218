/* An empty Windows GUI program: what starting any program under Wine costs,
 * the baseline that the launcher's benchmark subtracts. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  return 0;
}
