// Keeps a Wine session's desktop alive for a whole test run.  Wine closes the
// desktop process when its last user leaves, and starting it again costs more
// time under emulation than a program waits for it; this program (started by the
// driver, which waits for the desktop first) stays on the desktop, invisible,
// until the prefix's server is ended.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  CreateWindowA("STATIC", "keepalive", WS_POPUP, 0, 0, 1, 1, NULL, NULL, instance, NULL);
  for (;;) Sleep(INFINITE);
}
