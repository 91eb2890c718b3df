// Linux only: how a Win32 object name becomes a file name in the kernel-object folder; nothing else
// goes here.
#pragma once

#include "Win32Posix.h"

#include <optional>
#include <string>

// Windows keeps events, mutexes and mappings in one namespace, so one file name per object name,
// whatever its type: "obj." followed by the name's UTF-8 bytes, every byte outside [A-Za-z0-9._-]
// written as %XX. The mapping is one-to-one and never yields '/', "." or "..". Names are case
// sensitive, as Win32 object names are.
class ObjectName {
public:
    // The file name, or nothing for a name this layer refuses: null, empty, containing '/' or '\\'
    // (Windows namespaces such as "Local\\" are not supported), holding a code point beyond
    // U+10FFFF, or too long for one file name.
    static std::optional<std::string> ToFileName(LPCWSTR lpName);
};
