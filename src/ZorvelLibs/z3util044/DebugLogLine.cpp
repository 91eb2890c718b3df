/*
 * Renders one message as a single text line, appending the fields in a fixed order to one string.
 * Method, file and text go through AppendEscaped, which keeps line breaks and other control
 * characters out of the output; the timestamp is copied as given.
 */
#include "DebugLogLine.h"

#include <fmt/format.h>

#include "TextEncoding.h"

namespace ZorvelUtilities {
namespace {

bool IsControl(char32_t value) { return value < 0x20 || (value >= 0x7F && value <= 0x9F); }

void AppendEscaped(std::string& out, std::wstring_view text, bool escapeSpace) {
    // There is no increment here because NextCodePoint moves i past what it read.
    for (std::size_t i = 0; i < text.size();) {
        const char32_t value = NextCodePoint(text, i);
        if (value == U'\n') {
            out += "\\n";
        } else if (value == U'\r') {
            out += "\\r";
        } else if (value == U'\t') {
            // These three are control characters too, so they must be tested before IsControl or
            // they would come out as \x0A, \x0D and \x09.
            out += "\\t";
        } else if (IsControl(value) || (escapeSpace && value == U' ')) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned>(value));
        } else {
            AppendUtf8(out, value);
        }
    }
}

}  // namespace

std::string FormatDebugLogLine(std::string_view timestamp, unsigned long processId, unsigned long threadId,
                               const ZorvelDebugMessage& message) {
    std::string line;
    // Only a size hint: escapes or long names simply make the string grow.
    line.reserve(96 + static_cast<std::size_t>(message.Text().GetLength()));
    line += timestamp;
    line += fmt::format(" pid={} tid={} ", processId, threadId);
    if (message.Method().IsEmpty()) {
        line += '-';
    } else {
        AppendEscaped(line, message.Method().Str(), true);
    }
    line += ' ';
    if (message.File().IsEmpty()) {
        line += '-';
    } else {
        AppendEscaped(line, message.File().Str(), true);
        line += fmt::format(":{}", message.Line());
    }
    line += ' ';
    AppendEscaped(line, message.Text().Str(), false);
    line += '\n';
    return line;
}

}  // namespace ZorvelUtilities
