// POSIX only: the texts Windows gives for exactly the codes our Win32 layer and the library's file
// calls (SystemErrorFromErrno) set, so messages read the same on both targets.
#include "SystemErrorText.h"

namespace ZorvelUtilities {
namespace {

struct ErrorText {
    unsigned long m_Code;   // Win32 error code
    const wchar_t* m_Text;  // the text FormatMessageW gives for it (English)
};

// The lookup takes the first match, so a code should appear once; the ascending order is for
// readers only. A code that SystemErrorFromErrno gives needs an entry here, including its fallback
// 31, or the failure is reported without a text: ENOSPC, for example, becomes 112 and reads "There
// is not enough space on the disk." The table is constant-initialised, so it can be used while
// other statics are still being constructed.
constexpr ErrorText kErrorTexts[] = {
    {0, L"The operation completed successfully."},
    {2, L"The system cannot find the file specified."},
    {3, L"The system cannot find the path specified."},
    {4, L"The system cannot open the file."},
    {5, L"Access is denied."},
    {6, L"The handle is invalid."},
    {8, L"Not enough memory resources are available to process this command."},
    {13, L"The data is invalid."},
    {19, L"The media is write protected."},
    {31, L"A device attached to the system is not functioning."},
    {33, L"The process cannot access the file because another process has locked a portion of the file."},
    {50, L"The request is not supported."},
    {80, L"The file exists."},
    {87, L"The parameter is incorrect."},
    {112, L"There is not enough space on the disk."},
    {123, L"The filename, directory name, or volume label syntax is incorrect."},
    {183, L"Cannot create a file when that file already exists."},
    {203, L"The system could not find the environment option that was entered."},
    {206, L"The filename or extension is too long."},
    {223, L"The file size exceeds the limit allowed and cannot be saved."},
    {288, L"Attempt to release mutex not owned by caller."},
    {487, L"Attempt to access invalid address."},
    {1117, L"The request could not be performed because of an I/O device error."},
    {1460, L"This operation returned because the timeout period expired."},
    {1609, L"Handle is in an invalid state."},
    {1921, L"The name of the file cannot be resolved by the system."},
};

}  // namespace

// Searches the table from the top and copies the text into a new string, so the caller owns the
// result. An unknown code, such as 1, runs through the whole table and gives the empty string.
std::wstring SystemErrorText(unsigned long errorCode) noexcept {
    try {
        for (const ErrorText& entry : kErrorTexts) {
            if (entry.m_Code == errorCode) {
                return entry.m_Text;
            }
        }
        return std::wstring();
    } catch (...) {
        // Copying a text can run out of memory. An empty string needs no allocation, so this
        // return cannot throw in turn; the caller sees the same result as for an unknown code.
        return std::wstring();
    }
}

}  // namespace ZorvelUtilities
