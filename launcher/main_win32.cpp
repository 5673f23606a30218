// Setup_Velmora2024_Win64.exe: writes its payload into the working folder,
// decodes the second-stage installer and starts it.
#include <windows.h>

#include "launcher/launch_sequence.h"
#include "launcher/startup.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return RunLauncher(LaunchSequence);
}
