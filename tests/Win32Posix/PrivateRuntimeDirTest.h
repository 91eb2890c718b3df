// A fixture for the Linux layer's tests: each test gets an XDG_RUNTIME_DIR of its own (a fresh
// 0700 folder), so named objects of different tests and runs never meet.
#pragma once

#include "TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>

class PrivateRuntimeDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* pszOld = std::getenv("XDG_RUNTIME_DIR");
        m_OldRuntimeDir = pszOld == nullptr ? std::nullopt : std::optional<std::string>(pszOld);
        m_pRuntimeDir = std::make_unique<TempDir>();
        setenv("XDG_RUNTIME_DIR", m_pRuntimeDir->Path().c_str(), 1);
    }

    void TearDown() override {
        if (m_OldRuntimeDir) {
            setenv("XDG_RUNTIME_DIR", m_OldRuntimeDir->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        m_pRuntimeDir.reset();
    }

    const std::string& RuntimeDir() const { return m_pRuntimeDir->Path(); }
    std::string ObjectFolder() const { return RuntimeDir() + "/zorvel-kernel-objects"; }

    // The names in a folder, without "." and ".."; empty when it cannot be read.
    static std::set<std::string> Entries(const std::string& folder) {
        std::set<std::string> names;
        DIR* pDir = opendir(folder.c_str());
        if (pDir == nullptr) {
            return names;
        }
        while (const dirent* pEntry = readdir(pDir)) {
            const std::string name = pEntry->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        closedir(pDir);
        return names;
    }

    // The object files in the folder (everything but the lock file).
    std::set<std::string> ObjectFiles() const {
        std::set<std::string> names = Entries(ObjectFolder());
        names.erase(".lock");
        return names;
    }

private:
    std::optional<std::string> m_OldRuntimeDir;  // XDG_RUNTIME_DIR before the test
    std::unique_ptr<TempDir> m_pRuntimeDir;      // this test's XDG_RUNTIME_DIR
};
