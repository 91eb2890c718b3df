// Linux only. Gives the documented Win32 behaviour of exactly CommandLineToArgvW and LocalFree;
// nothing else goes here.
//
// Splitting rules (those of the Windows shell, checked against Wine's by the shared table of
// tests/Platform/CommandLineToArgvWTest.cpp):
// - The first argument follows the program-name rule: when it begins with a double quote it ends
//   at the next double quote (or the end), otherwise at the first blank or tab; backslashes and
//   quotes inside it are literal. Text right after its closing quote starts the next argument.
// - Later arguments are separated by blanks and tabs outside double quotes. A double quote opens or
//   closes a quoted stretch and is dropped. 2n backslashes before a double quote give n backslashes
//   and the quote keeps its meaning; 2n+1 give n backslashes and a literal quote; other backslashes
//   are literal. A quote that closes a stretch and is immediately followed by another quote gives
//   one literal quote, and the stretch stays closed.
// - Only blank (U+0020) and tab (U+0009) separate; other white space is ordinary text.
//
// Where Windows has no Linux equivalent:
// - An empty (or null) command line gives one empty argument. Windows gives the module's path
//   instead; a blank command line already gives one empty argument there, and the program never
//   splits an empty line (its entry point ends before that).
// - The result is one block (pointer array, null entry after the last, then the texts) that
//   LocalFree releases. LocalFree takes only blocks this layer hands out.
#include <cstdlib>
#include <limits>

#include "Win32Posix.h"

namespace {

constexpr wchar_t kQuote = L'"';
constexpr wchar_t kBackslash = L'\\';

bool IsSeparator(wchar_t c) { return c == L' ' || c == L'\t'; }

// Counts what a split needs: the arguments and the characters of their texts, terminators included.
class SizeSink {
public:
    void Put(wchar_t /*c*/) { ++m_Chars; }
    void PutRepeated(wchar_t /*c*/, std::size_t count) { m_Chars += count; }
    void BeginArgument() { ++m_Arguments; }
    void EndArgument() { ++m_Chars; }

    std::size_t Arguments() const { return m_Arguments; }
    std::size_t Chars() const { return m_Chars; }

private:
    std::size_t m_Arguments = 0;  // arguments begun so far
    std::size_t m_Chars = 0;      // characters written so far, one terminator per argument
};

// Writes the arguments into a block sized by a SizeSink pass over the same text.
class CopySink {
public:
    CopySink(LPWSTR* ppArgv, wchar_t* pText) : m_ppArgv(ppArgv), m_pText(pText) {}

    void Put(wchar_t c) { *m_pText++ = c; }
    void PutRepeated(wchar_t c, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            *m_pText++ = c;
        }
    }
    void BeginArgument() { *m_ppArgv++ = m_pText; }
    void EndArgument() { *m_pText++ = L'\0'; }

private:
    LPWSTR* m_ppArgv;  // next free entry of the pointer array
    wchar_t* m_pText;  // next free character of the text area
};

// The one splitting routine; run once to size the block and once to fill it, so both passes agree.
template <typename Sink>
void Split(const wchar_t* s, Sink& sink) {
    // Program name: quotes delimit, nothing escapes.
    sink.BeginArgument();
    if (*s == kQuote) {
        ++s;
        while (*s != L'\0' && *s != kQuote) {
            sink.Put(*s++);
        }
        if (*s == kQuote) {
            ++s;
        }
    } else {
        while (*s != L'\0' && !IsSeparator(*s)) {
            sink.Put(*s++);
        }
    }
    sink.EndArgument();

    for (;;) {
        while (IsSeparator(*s)) {
            ++s;
        }
        if (*s == L'\0') {
            return;
        }
        sink.BeginArgument();
        bool quoted = false;  // inside a quoted stretch of this argument
        while (*s != L'\0' && (quoted || !IsSeparator(*s))) {
            if (*s == kBackslash) {
                std::size_t count = 0;
                while (s[count] == kBackslash) {
                    ++count;
                }
                if (s[count] != kQuote) {
                    sink.PutRepeated(kBackslash, count);
                    s += count;
                    continue;
                }
                sink.PutRepeated(kBackslash, count / 2);
                s += count;
                if (count % 2 == 1) {
                    sink.Put(kQuote);
                    ++s;
                    continue;
                }
                // An even run leaves the quote unescaped: it falls through to the quote rule below.
            }
            if (*s == kQuote) {
                ++s;
                if (!quoted) {
                    quoted = true;
                } else {
                    quoted = false;
                    if (*s == kQuote) {
                        sink.Put(kQuote);
                        ++s;
                    }
                }
                continue;
            }
            sink.Put(*s++);
        }
        sink.EndArgument();
    }
}

}  // namespace

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
    if (pNumArgs == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const wchar_t* const pText = lpCmdLine != nullptr ? lpCmdLine : L"";

    SizeSink size;
    Split(pText, size);
    // The count is returned as an int; a text with more arguments than that is refused.
    if (size.Arguments() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::size_t pointerBytes = (size.Arguments() + 1) * sizeof(LPWSTR);
    const std::size_t textBytes = size.Chars() * sizeof(wchar_t);
    auto* const ppArgv = static_cast<LPWSTR*>(std::malloc(pointerBytes + textBytes));
    if (ppArgv == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* const pArgText = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(ppArgv) + pointerBytes);
    CopySink copy(ppArgv, pArgText);
    Split(pText, copy);
    ppArgv[size.Arguments()] = nullptr;
    *pNumArgs = static_cast<int>(size.Arguments());
    return ppArgv;
}

HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
