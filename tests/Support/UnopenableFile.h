// A path that a reader cannot open for as long as the object lives, for a reason that is neither
// "not found" nor "not a regular file": natively a symbolic link to itself (which even root cannot
// open), on Windows a file held open without sharing.
#pragma once

#include <string>

#include "TextEncoding.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

class UnopenableFile {
public:
    explicit UnopenableFile(const std::wstring& path) : m_Path(ZorvelUtilities::ToUtf8(path)) {
#ifdef _WIN32
        m_hFile = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        m_bReady = m_hFile != INVALID_HANDLE_VALUE;
#else
        m_bReady = symlink(m_Path.c_str(), m_Path.c_str()) == 0;
#endif
    }
    ~UnopenableFile() {
#ifdef _WIN32
        if (m_bReady) {
            CloseHandle(m_hFile);
        }
#else
        if (m_bReady) {
            unlink(m_Path.c_str());
        }
#endif
    }
    UnopenableFile(const UnopenableFile&) = delete;
    UnopenableFile& operator=(const UnopenableFile&) = delete;

    bool IsReady() const { return m_bReady; }

private:
    std::string m_Path;  // UTF-8
    bool m_bReady = false;
#ifdef _WIN32
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
#endif
};
