// Object names: which ones are refused, and that distinct names never share a file.
#include "Win32Posix.h"

#include "PrivateRuntimeDirTest.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

// Passes names to the create calls and judges them by the last error and by the files in the
// test's own folder. RefusedName runs once per case and expects no object file to be left.
// ObjectName holds all its mutexes at once, so two names that share a file show up as an existing
// object or as a file too few.
struct RefusedNameCase {
    const char* m_pszWhat;  // why the name is refused
    std::wstring m_Name;    // the name
};

void PrintTo(const RefusedNameCase& refused, std::ostream* pOut) { *pOut << refused.m_pszWhat; }

class RefusedName : public PrivateRuntimeDirTest, public ::testing::WithParamInterface<RefusedNameCase> {};

TEST_P(RefusedName, GivesInvalidNameAndCreatesNothing) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, GetParam().m_Name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_TRUE(ObjectFiles().empty());
}

// 0x110000 is one past the last Unicode code point, 0x10FFFF, and fits because wchar_t has 32 bits
// on Linux. 300 characters exceed the usual limit of 255 bytes for a file name.
INSTANTIATE_TEST_SUITE_P(ObjectName, RefusedName,
                         ::testing::Values(RefusedNameCase{"Empty", L""}, RefusedNameCase{"Slash", L"a/b"},
                                           RefusedNameCase{"ParentPath", L"../escape"},
                                           RefusedNameCase{"NamespacePrefix", L"Local\\Name"},
                                           RefusedNameCase{"BeyondUnicode",
                                                           std::wstring(1, wchar_t(0x110000))},
                                           RefusedNameCase{"LongerThanAFileName", std::wstring(300, L'x')}),
                         [](const auto& testParam) { return std::string(testParam.param.m_pszWhat); });

class ObjectName : public PrivateRuntimeDirTest {};

TEST_F(ObjectName, DistinctNamesAreDistinctObjects) {
    // Pairs an escaping or case-folding file name could merge.
    const std::wstring names[] = {L"a.b", L"a%2Eb", L"x y",       L"x%20y",      L"Case",   L"case",
                                  L".",   L"..",    L"caf\u00e9", L"cafe\u0301", L"\u2603", L"%E2%98%83"};
    std::vector<HANDLE> handles;
    for (const std::wstring& name : names) {
        // Preset to an error, so ERROR_SUCCESS below must have been written by the create itself.
        SetLastError(ERROR_GEN_FAILURE);
        HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
        ASSERT_NE(h, nullptr) << GetLastError();
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a name shares its object with an earlier one";
        handles.push_back(h);
    }
    // Counted while every handle is still open, because the last close of a name removes its file.
    EXPECT_EQ(ObjectFiles().size(), std::size(names));
    for (HANDLE h : handles) {
        EXPECT_TRUE(CloseHandle(h));
    }
}

}  // namespace
