/*
 * Builds one fixed print event as separate arguments or as one command line; only the sequence
 * number varies. WriteSequence overwrites that number in place, at an offset derived from the same
 * constants.
 */
#include "TypicalEvent.h"

#include <cstdio>

namespace {

constexpr char kDescriptor[] = "Print|1|V3";
constexpr char kUnused[] = "x";
constexpr char kPropertiesHead[] =
    "DriverName|Zorvel Universal PCL6;DriverVersion|3.4.1.2;OS|Windows 10 Pro 22H2;Locale|en-US;"
    "Color|Mono;Duplex|LongEdge;Tray|Upper;Seq|";
constexpr char kMetrics[] = "Pages|3;Copies|2;PaperSize|9;Resolution|600;";

std::string SixDigits(int sequence) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", sequence);
    return digits;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

std::vector<std::string> TypicalEventArgs(int sequence) {
    return {kDescriptor, kUnused, std::string(kPropertiesHead) + SixDigits(sequence) + ";", kMetrics};
}

std::wstring TypicalCommandLine(int sequence) {
    // The property list holds blanks, so the launcher quotes it.
    return Wide(std::string(kDescriptor) + " " + kUnused + " \"" + kPropertiesHead + SixDigits(sequence) +
                ";\" " + kMetrics);
}

std::size_t TypicalSequenceOffset() {
    // The 1 is the blank after the descriptor, the 2 the blank and opening quote: the head starts
    // at 10 + 1 + 1 + 2 = 14.
    return std::char_traits<char>::length(kDescriptor) + 1 + std::char_traits<char>::length(kUnused) + 2 +
           std::char_traits<char>::length(kPropertiesHead);
}

// Fills in the last digit first, so 42 becomes 000042. The line must have TypicalCommandLine's
// layout; digits beyond six are dropped.
void WriteSequence(std::wstring& commandLine, int sequence) {
    std::size_t at = TypicalSequenceOffset() + 6;
    for (int i = 0; i < 6; ++i) {
        commandLine[--at] = static_cast<wchar_t>(L'0' + sequence % 10);
        sequence /= 10;
    }
}
