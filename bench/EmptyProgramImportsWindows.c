/* The empty Windows program plus the two system libraries that the telemetry helper imported at
   load before it delay-loaded them (shell32 for CommandLineToArgvW, ws2_32 for its printer queries),
   so that what loading them costs a start under Wine stays visible. The calls are never made at run
   time. */
/* winsock2.h first, then windows.h, then shellapi.h: each needs what the one before declares. */
#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd) {
    (void)hInstance;
    (void)hPrevInstance;
    (void)nShowCmd;
    /* Only a command line of exactly "load" would call them; the benchmark passes none. */
    if (lpCmdLine != NULL && lstrcmpW(lpCmdLine, L"load") == 0) {
        int count = 0;
        WSADATA data;
        LocalFree(CommandLineToArgvW(lpCmdLine, &count));
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    return 0;
}
