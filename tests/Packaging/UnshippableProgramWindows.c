/* A Windows program that breaks every rule of CheckShippedProgram.cmake at once: a console
   program, not stripped, without a debug link, importing shell32 at load, without a version
   resource or manifest. The packaging tests run the check on it to see each rule caught. */
#include <windows.h>

#include <shellapi.h>

int main(void) {
    int count = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &count));
    return count > 0 ? 0 : 1;
}
