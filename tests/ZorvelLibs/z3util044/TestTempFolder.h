// A fresh folder under the system's temporary folder for one test, removed with the object, and
// the conversions between std::filesystem paths and the wide text the library takes.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "FileRotation.h"
#include "TextEncoding.h"

inline std::wstring WidePath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return ZorvelUtilities::FromUtf8(std::string(reinterpret_cast<const char*>(text.data()), text.size()));
}

inline std::filesystem::path PathFromWide(const std::wstring& text) {
    const std::string utf8 = ZorvelUtilities::ToUtf8(text);
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The bytes of a file; empty when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The lines of a file (without their '\n'); a last piece without '\n' comes back too, so that a
// half-written line shows.
inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    const std::string text = ReadBytes(path);
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    if (from < text.size()) {
        lines.push_back(text.substr(from));
    }
    return lines;
}

// The files of a folder, by their path relative to it, with their bytes.
inline std::map<std::string, std::string> FolderContents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            contents[std::filesystem::relative(entry.path(), folder).generic_string()] =
                ReadBytes(entry.path());
        }
    }
    return contents;
}

// A file and the files its rotations left (FileRotation.h), oldest first: from the highest number
// a rotation can make down to ".1", those that exist, then the file itself.
inline std::vector<std::filesystem::path> FileAndItsRotations(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> files;
    for (unsigned n = ZorvelUtilities::FileRotation::kMostKept + 1; n >= 1; --n) {
        const std::filesystem::path rotated = path.string() + "." + std::to_string(n);
        if (std::filesystem::exists(rotated)) {
            files.push_back(rotated);
        }
    }
    files.push_back(path);
    return files;
}

class TestTempFolder {
public:
    TestTempFolder() {
        std::random_device random;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        m_Path = std::filesystem::temp_directory_path() /
                 ("z3util-test-" + std::to_string(stamp) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_Path);
    }
    ~TestTempFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_Path, error);
    }
    TestTempFolder(const TestTempFolder&) = delete;
    TestTempFolder& operator=(const TestTempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;  // created by the constructor, removed by the destructor
};
