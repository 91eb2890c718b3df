// SystemLibraries: the system libraries that the Windows program links delay-loaded
// (src/Platform/CMakeLists.txt) so that a later instance, which only hands its command line over,
// starts without them. Their functions are bound at the first call, and the run-time's delay-load
// helper answers a library it cannot load with an exception that would end the master and lose its
// queue. So the sender thread asks here before the first call into each library: a library is
// loaded from the system folder alone, a failure is written to the diagnostic log, and the caller
// does without. Off Windows there is nothing to load and both answer true.
#pragma once

class SystemLibraries {
public:
    // True when CommandLineToArgvW can be called (shell32 on Windows). False: logged, and the command
    // line cannot be read.
    static bool LoadCommandLineSplitter();
    // True when the printer queries can use the network (ws2_32 on Windows). False: logged, and the
    // printer is not queried.
    static bool LoadNetwork();
};
