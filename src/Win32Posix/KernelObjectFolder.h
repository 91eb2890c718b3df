// Linux only: the per-user folder that holds the files of named kernel objects; nothing else goes
// here.
#pragma once

#include "Win32Posix.h"

#include <string>

// $XDG_RUNTIME_DIR/zorvel-kernel-objects, else /tmp/zorvel-kernel-objects-<uid>. The folder is
// created 0700 and used only while it is a real directory (not a symlink) owned by this user with
// no access for group or others; anything else could let another user see or plant objects.
class KernelObjectFolder {
public:
    // The folder's path as this process sees its environment now.
    static std::string Path();

    // A descriptor of the checked folder (O_CLOEXEC), or -1 with *pdwError set: ERROR_ACCESS_DENIED
    // for an unsafe folder, the errno's translation for other failures.
    static int Open(DWORD* pdwError);
};
