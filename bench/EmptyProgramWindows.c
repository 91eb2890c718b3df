/* The floor of every process-level benchmark on Windows: a windowless program linked like the
   telemetry helper (GUI subsystem, wide entry point, static run-time) that starts and ends. */
#include <windows.h>

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd) {
    (void)hInstance;
    (void)hPrevInstance;
    (void)lpCmdLine;
    (void)nShowCmd;
    return 0;
}
