/*
 * Builds one FirstRulesOptions from the argument list and the environment, or gives nothing and
 * puts the reason in `problem`. The environment is read first and the arguments overwrite it, so
 * the divisor and the record path are checked after the option loop, on whichever value won. The
 * text is joined as UTF-8, then turned into UTF-16, and padded last, because the length asked for
 * counts UTF-16 units.
 */
#include "FirstRulesOptions.h"

#include <charconv>
#include <string_view>

#include "Environment.h"
#include "TextEncoding.h"

namespace {

// A padded text may be longer than the buffer holds, so that a writer's refusal can be tried.
constexpr unsigned long kMaxUnits = 100000;
// The rules' wait of 30,000 ms divided by this still leaves 30 ms for each wait.
constexpr unsigned kMaxDivisor = 1000;

// The whole text has to be digits of the base. from_chars stops at the first other character, so
// "12x", " 12", "-5" and, in base 16, "0x41" leave `end` short of the text's end and are refused,
// as is a value too large for unsigned long.
std::optional<unsigned long> Number(std::string_view text, int base = 10) {
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> Environment(const wchar_t* name) {
    const std::optional<std::wstring> value = ZorvelUtilities::GetEnvironmentText(name);
    return value ? std::optional<std::string>(ZorvelUtilities::ToUtf8(*value)) : std::nullopt;
}

// The text grown to `units` by a property "Pad|<fill>...;" at the end of its property list (the third
// argument), where the event builder records it; at the end of a text of fewer arguments.
bool Pad(std::u16string& text, unsigned long units, char16_t fill, std::string& problem) {
    // The arguments are joined by single blanks: the third ends at the third blank, or at the end.
    std::size_t blanks = 0;
    std::size_t at = 0;
    // `blanks` reaches 3 only when a third blank was found, and `at` is then its index. In "a b c
    // d" the blanks are at 1, 3 and 5, so the head becomes "a b c" and the tail " d".
    for (std::size_t from = 0; blanks < 3; ++blanks, from = at + 1) {
        const std::size_t blank = text.find(u' ', from);
        if (blank == std::u16string::npos) {
            break;
        }
        at = blank;
    }
    std::u16string head = text;
    std::u16string tail;
    // A text of exactly three arguments takes neither branch: the pad is joined straight to its
    // third argument.
    if (blanks == 3) {
        head = text.substr(0, at);
        tail = text.substr(at);
    } else if (blanks < 2 && !text.empty()) {
        head += u' ';  // fewer than three arguments: the pad is one of its own
    }
    const std::size_t fixed = head.size() + tail.size() + 5;  // "Pad|" and ";"
    // Tested before the subtraction below, which would wrap round. A text that just fits gets an
    // empty fill. "a b c" at 12 units has 10 fixed units and two of fill: "a b cPad|pp;".
    if (fixed > units) {
        problem = "the text needs more than the " + std::to_string(units) + " units asked for by --units";
        return false;
    }
    text = head + u"Pad|" + std::u16string(units - fixed, fill) + u";" + tail;
    return true;
}

}  // namespace

const char* FirstRulesUsage() {
    return "usage: FirstRulesPeer [--role elect|serve|write] [--divisor N] [--record PATH] [--log PATH]\n"
           "                      [--units N [--fill HEX]] [--] TEXT...\n"
           "  FIRST_RULES_DIVISOR, FIRST_RULES_RECORD, FIRST_RULES_LOG stand for the options not given\n";
}

std::optional<FirstRulesOptions> ParseFirstRulesOptions(const std::vector<std::string>& args,
                                                        std::string& problem) {
    FirstRulesOptions options;
    // Kept as text until the loop is over, so that a bad value in the environment does no harm
    // when --divisor replaces it.
    std::optional<std::string> divisor = Environment(L"FIRST_RULES_DIVISOR");
    options.m_Record = Environment(L"FIRST_RULES_RECORD").value_or("");
    options.m_Log = Environment(L"FIRST_RULES_LOG").value_or("");
    std::optional<unsigned long> units;
    char16_t fill = u'p';
    std::string text;
    std::size_t i = 0;
    // Leaves `i` at the first argument of the text. A text that itself begins with "--" needs the
    // lone "--" before it.
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.rfind("--", 0) != 0) {
            break;
        }
        // This comes before the option's name is looked at, so an unknown option at the very end
        // is also reported as lacking a value. The value may itself begin with "--".
        if (i + 1 >= args.size()) {
            problem = arg + " needs a value";
            return std::nullopt;
        }
        const std::string& value = args[++i];
        if (arg == "--role") {
            if (value == "elect") {
                options.m_Role = FirstRulesRole::Elect;
            } else if (value == "serve") {
                options.m_Role = FirstRulesRole::Serve;
            } else if (value == "write") {
                options.m_Role = FirstRulesRole::Write;
            } else {
                problem = "no role " + value + " (elect, serve, write)";
                return std::nullopt;
            }
        } else if (arg == "--divisor") {
            divisor = value;
        } else if (arg == "--record") {
            options.m_Record = value;
        } else if (arg == "--log") {
            options.m_Log = value;
        } else if (arg == "--units") {
            units = Number(value);
            if (!units || *units == 0 || *units > kMaxUnits) {
                problem = "--units takes a number from 1 to " + std::to_string(kMaxUnits) + ": " + value;
                return std::nullopt;
            }
        } else if (arg == "--fill") {
            // A blank, a quote or a delimiter would change how the padded text is split.
            const std::optional<unsigned long> codePoint = Number(value, 16);
            // The range tests come first, so the cast to char16_t loses nothing, and without the
            // surrogates one fill unit is one character. 3B, the semicolon, is refused by the
            // delimiter list.
            if (!codePoint || *codePoint < 0x21 || *codePoint > 0xFFFF ||
                (*codePoint >= 0xD800 && *codePoint <= 0xDFFF) ||
                std::u16string_view(u"\"|;:\\").find(static_cast<char16_t>(*codePoint)) !=
                    std::u16string_view::npos) {
                problem = "--fill takes the hex code of a printable BMP character, no delimiter: " + value;
                return std::nullopt;
            }
            fill = static_cast<char16_t>(*codePoint);
        } else {
            problem = "unknown option " + arg;
            return std::nullopt;
        }
    }
    // Empty arguments at the front add no blank, but later ones do: "", "a" gives "a", while "a",
    // "", "b" gives two blanks between the letters.
    for (; i < args.size(); ++i) {
        text += (text.empty() ? "" : " ") + args[i];
    }
    if (divisor) {
        const std::optional<unsigned long> value = Number(*divisor);
        if (!value || *value == 0 || *value > kMaxDivisor) {
            problem = "the divisor is a number from 1 to " + std::to_string(kMaxDivisor) + ": " + *divisor;
            return std::nullopt;
        }
        options.m_Divisor = static_cast<unsigned>(*value);
    }
    if (options.m_Record.empty()) {
        problem = "no events file: --record PATH or FIRST_RULES_RECORD";
        return std::nullopt;
    }
    options.m_Text = ZorvelUtilities::ToUtf16(ZorvelUtilities::FromUtf8(text));
    if (units && !Pad(options.m_Text, *units, fill, problem)) {
        return std::nullopt;
    }
    return options;
}
