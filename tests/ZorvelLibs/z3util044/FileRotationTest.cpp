#include "FileRotation.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using ZorvelUtilities::FileRotation;

constexpr std::uint64_t kKiB = 1024;

struct RotationCase {
    const wchar_t* m_MaxBytes;  // the size variable; nullptr: unset
    const wchar_t* m_Keep;      // the keep variable; nullptr: unset
    std::uint64_t m_Bound;      // the bound read
    unsigned m_Kept;            // the keep count read
};

TEST(FileRotationTest, VariablesGiveABoundAndAKeepCountWithinSaneLimits) {
    const RotationCase cases[] = {
        {nullptr, nullptr, 4096 * kKiB, 4},
        {L"65536", L"2", 64 * kKiB, 2},
        {L" 65536\t", L" 7 ", 64 * kKiB, 7},
        {L"", L"", 4096 * kKiB, 4},
        {L"0", L"0", 4096 * kKiB, 0},  // no size is no bound; no file kept is a choice
        {L"1", L"20", 16 * kKiB, 20},
        {L"1073741825", L"21", 1024 * 1024 * kKiB, 20},
        {L"99999999999999999999999", L"99999999999999999999999", 1024 * 1024 * kKiB, 20},
        {L"-65536", L"-1", 4096 * kKiB, 4},
        {L"64KiB", L"two", 4096 * kKiB, 4},
        {L"6.5e4", L"2.0", 4096 * kKiB, 4},
        {L"0x10000", L"+2", 4096 * kKiB, 4},
    };
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        std::map<std::wstring, std::wstring> variables;
        if (c.m_MaxBytes != nullptr) {
            variables[L"X_MAX_BYTES"] = c.m_MaxBytes;
        }
        if (c.m_Keep != nullptr) {
            variables[L"X_KEEP"] = c.m_Keep;
        }
        const FileRotation rotation = ZorvelUtilities::ReadFileRotation(
            [&variables](const wchar_t* name) -> std::optional<std::wstring> {
                const auto found = variables.find(name);
                return found != variables.end() ? std::optional<std::wstring>(found->second) : std::nullopt;
            },
            L"X_MAX_BYTES", L"X_KEEP");
        EXPECT_EQ(rotation.m_MaxBytes, c.m_Bound);
        EXPECT_EQ(rotation.m_Keep, c.m_Kept);
    }
}

// The files of one folder, by name, as a rotation's calls find them. Each file's contents tell it
// apart. A rename here never replaces, so that a rename to a name that is taken shows; a held name
// can be neither renamed nor removed, as on Windows a file that a reader holds open without sharing
// deletion.
class FakeFolder {
public:
    static constexpr unsigned long kSharingViolation = 32;

    FakeFolder(std::map<std::wstring, std::string> files, std::set<std::wstring> held,
               std::set<std::string> notKept)
        : m_Files(std::move(files)), m_Held(std::move(held)), m_NotKept(std::move(notKept)) {}

    unsigned long Rename(const std::wstring& from, const std::wstring& to) {
        if (m_Files.count(from) == 0) {
            return ZorvelUtilities::kNoSuchFile;
        }
        if (m_Held.count(from) != 0) {
            return kSharingViolation;
        }
        if (m_Files.count(to) != 0) {
            ADD_FAILURE() << "a rename to a name that is taken: " << Narrow(to);
            return 183;  // ERROR_ALREADY_EXISTS
        }
        m_bFileMoved = m_bFileMoved || from == L"ev";
        m_Files[to] = m_Files[from];
        m_Files.erase(from);
        return 0;
    }

    unsigned long Remove(const std::wstring& path) {
        if (m_Files.count(path) == 0) {
            return ZorvelUtilities::kNoSuchFile;
        }
        if (m_Held.count(path) != 0) {
            return kSharingViolation;
        }
        if (m_NotKept.count(m_Files[path]) == 0 && !m_bFileMoved) {
            ADD_FAILURE() << "a kept file removed before the file itself moved: " << Narrow(path);
        }
        m_Files.erase(path);
        return 0;
    }

    const std::map<std::wstring, std::string>& Files() const { return m_Files; }

private:
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    std::map<std::wstring, std::string> m_Files;  // name to contents
    const std::set<std::wstring> m_Held;          // names that can be neither renamed nor removed
    const std::set<std::string> m_NotKept;        // contents that may go at any time
    bool m_bFileMoved = false;                    // "ev" has been renamed
};

struct RenameCase {
    const char* m_Name;                            // what the case shows
    unsigned m_Keep;                               // rotated files kept
    std::map<std::wstring, std::string> m_Before;  // the folder before
    std::set<std::wstring> m_Held;                 // names that cannot move
    std::set<std::string> m_NotKept;               // contents past the kept ones
    std::map<std::wstring, std::string> m_After;   // the folder after
    const wchar_t* m_NotRotated;                   // the name the rotation could not move; nullptr: none
    bool m_bRemoving = false;                      // it was to be removed, not renamed
};

TEST(FileRotationTest, NothingKeptIsRemovedUnlessTheFileItselfMoved) {
    const std::map<std::wstring, std::string> full = {
        {L"ev", "0"}, {L"ev.1", "1"}, {L"ev.2", "2"}, {L"ev.3", "3"}};
    const RenameCase cases[] = {
        {"every name moves on, the oldest goes",
         3,
         full,
         {},
         {},
         {{L"ev.1", "0"}, {L"ev.2", "1"}, {L"ev.3", "2"}},
         nullptr},
        {"the file held", 3, full, {L"ev"}, {}, full, L"ev"},
        {"the newest kept one held", 3, full, {L"ev.1"}, {}, full, L"ev.1"},
        {"the oldest kept one held", 3, full, {L"ev.3"}, {}, full, L"ev.3"},
        {"a missing name is passed over",
         3,
         {{L"ev", "0"}, {L"ev.2", "2"}, {L"ev.3", "3"}},
         {},
         {},
         {{L"ev.1", "0"}, {L"ev.3", "2"}},
         nullptr},
        {"a missing name, the file held",
         3,
         {{L"ev", "0"}, {L"ev.2", "2"}, {L"ev.3", "3"}},
         {L"ev"},
         {},
         {{L"ev", "0"}, {L"ev.2", "2"}, {L"ev.3", "3"}},
         L"ev"},
        {"names past the kept ones go first", 1, full, {}, {"2", "3"}, {{L"ev.1", "0"}}, nullptr},
        {"names past the kept ones go even when the file is held",
         1,
         full,
         {L"ev"},
         {"2", "3"},
         {{L"ev", "0"}, {L"ev.1", "1"}},
         L"ev"},
        {"a name past the kept ones that cannot be removed stops the rotation",
         1,
         full,
         {L"ev.2"},
         {"2", "3"},
         {{L"ev", "0"}, {L"ev.1", "1"}, {L"ev.2", "2"}, {L"ev.3", "3"}},
         L"ev.2",
         true},
        {"none kept: the file goes", 0, {{L"ev", "0"}}, {}, {}, {}, nullptr},
        {"none kept, the file held", 0, {{L"ev", "0"}}, {L"ev"}, {}, {{L"ev", "0"}}, L"ev"},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        FakeFolder folder(c.m_Before, c.m_Held, c.m_NotKept);
        FileRotation rotation;
        rotation.m_MaxBytes = 1;
        rotation.m_Keep = c.m_Keep;
        const ZorvelUtilities::RotationFailure failure = ZorvelUtilities::RotateFileNames(
            L"ev", rotation,
            [&](const std::wstring& from, const std::wstring& to) { return folder.Rename(from, to); },
            [&](const std::wstring& path) { return folder.Remove(path); });
        EXPECT_EQ(folder.Files(), c.m_After);
        if (c.m_NotRotated == nullptr) {
            EXPECT_FALSE(failure) << failure.m_Error;
        } else {
            EXPECT_EQ(failure.m_Error, FakeFolder::kSharingViolation);
            EXPECT_EQ(failure.m_Name, c.m_NotRotated);
            EXPECT_EQ(failure.m_bRemoving, c.m_bRemoving);
        }
    }
}

}  // namespace
