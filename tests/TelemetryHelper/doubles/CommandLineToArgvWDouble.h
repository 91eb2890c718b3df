// Linux only: a scripted double of CommandLineToArgvW and LocalFree (link-time seam, as for the
// library doubles). It hands out arrays of exactly the arguments it is told, without the null entry
// after the last, so a read past the count is a heap overflow under AddressSanitizer.
#pragma once

#include <string>
#include <vector>

struct ArgvDoubleState {
    bool m_Fail = false;                    // return null, as on allocation failure
    std::vector<std::wstring> m_Arguments;  // what the next splits return
    std::vector<void*> m_Returned;          // every array handed out, in order
    std::vector<void*> m_Freed;             // every block given to LocalFree, in order
};

ArgvDoubleState& ArgvDouble();
