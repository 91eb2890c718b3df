// Private temporary folders for tests, on both targets. Paths are UTF-8.
#pragma once

#include <string>

// A new, empty folder under the system's temporary folder, accessible by this user only (0700 on
// Linux). Throws std::runtime_error on failure.
std::string MakeTempDir();

// Removes a folder and everything in it; errors are ignored.
void RemoveTree(const std::string& path);

// A MakeTempDir folder that is removed with the object.
class TempDir {
public:
    TempDir() : m_Path(MakeTempDir()) {}
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { RemoveTree(m_Path); }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;  // the folder, created by the constructor
};
