// Temporary folders with std::filesystem, the same on both targets.
#include "TempDir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Creates uniquely named folders below the system's temporary folder and removes whole trees, with
// paths passed as UTF-8 strings. A name joins a clock reading with a process-wide atomic counter,
// so calls from several threads of one process get different names.
std::string Utf8FromPath(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Built from char8_t, the path reads the bytes as UTF-8; a plain std::string would be read in the
// native narrow encoding.
fs::path PathFromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

}  // namespace

std::string MakeTempDir() {
    static std::atomic<unsigned> g_Counter{0};  // tells apart the folders of one process
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) {
        throw std::runtime_error("no temporary folder: " + error.message());
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            base / ("telemetry-test-" + std::to_string(stamp) + "-" + std::to_string(g_Counter.fetch_add(1)));
        // True only if this call made the folder; an existing one gives false, and the next
        // attempt takes a new counter value.
        if (fs::create_directory(candidate, error)) {
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
            return Utf8FromPath(candidate);
        }
    }
    throw std::runtime_error("cannot create a temporary folder under " + Utf8FromPath(base));
}

void RemoveTree(const std::string& path) {
    std::error_code error;
    // With the error_code overload file system errors do not throw, and a missing path is no
    // error.
    fs::remove_all(PathFromUtf8(path), error);
}
