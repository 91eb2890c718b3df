// The command lines whose splitting both builds must agree on, with the arguments they give.
// Shared by the splitter's conformance suite and by the round trip of the Linux entry's command
// line builder (every argument list here must survive being written and split again).
#pragma once

#include <string>
#include <vector>

struct SplitCase {
    std::wstring m_CommandLine;             // the text given to CommandLineToArgvW
    std::vector<std::wstring> m_Arguments;  // what it must give back, the program name first
};

inline const std::vector<SplitCase>& SplitCases() {
    static const std::vector<SplitCase> cases = {
        // Program-name rule: quotes delimit, backslashes are literal, only blank and tab end it.
        {LR"(prog)", {LR"(prog)"}},
        {LR"(prog a b)", {LR"(prog)", LR"(a)", LR"(b)"}},
        {LR"("C:\Program Files\x.exe" a)", {LR"(C:\Program Files\x.exe)", LR"(a)"}},
        {LR"("abc"def ghi)", {LR"(abc)", LR"(def)", LR"(ghi)"}},
        {LR"(a"b c"d e)", {LR"(a"b)", LR"(cd e)"}},
        {LR"(a\"b c)", {LR"(a\"b)", LR"(c)"}},
        {LR"("a b\" c)", {LR"(a b\)", LR"(c)"}},
        {LR"("unterminated program name)", {LR"(unterminated program name)"}},
        {LR"("" a)", {L"", LR"(a)"}},
        {L" a", {L"", L"a"}},
        {L"\t\ta", {L"", L"a"}},
        {L"   ", {L""}},
        {L"\t", {L""}},
        {L"a\nb\vc\rd\u3000e f", {L"a\nb\vc\rd\u3000e", L"f"}},
        {LR"("Print|a b|V3" x)", {LR"(Print|a b|V3)", LR"(x)"}},
        {LR"(Print|1|V3 x "Mode|Fast lane;" "")", {LR"(Print|1|V3)", LR"(x)", LR"(Mode|Fast lane;)", L""}},

        // Separators: blanks and tabs, any number, trailing ones ignored.
        {L"p a\tb  c \t ", {L"p", L"a", L"b", L"c"}},
        {L"p \"a\tb\"", {L"p", L"a\tb"}},
        {L"p a\nb", {L"p", L"a\nb"}},

        // Quoted stretches.
        {LR"(p "a b" c)", {LR"(p)", LR"(a b)", LR"(c)"}},
        {LR"(p a"b c"d)", {LR"(p)", LR"(ab cd)"}},
        {LR"(p a"b"c)", {LR"(p)", LR"(abc)"}},
        {LR"(p "")", {LR"(p)", L""}},
        {LR"(p "" "")", {LR"(p)", L"", L""}},
        {LR"(p "a b)", {LR"(p)", LR"(a b)"}},

        // Backslashes: literal unless a run of them ends at a double quote.
        {LR"(p a\b)", {LR"(p)", LR"(a\b)"}},
        {LR"(p a\\b)", {LR"(p)", LR"(a\\b)"}},
        {LR"(p a\ b)", {LR"(p)", LR"(a\)", LR"(b)"}},
        {LR"(p \\)", {LR"(p)", LR"(\\)"}},
        {LR"(p a\"b)", {LR"(p)", LR"(a"b)"}},
        {LR"(p a\\"b c")", {LR"(p)", LR"(a\b c)"}},
        {LR"(p a\\\"b)", {LR"(p)", LR"(a\"b)"}},
        {LR"(p a\\\\"b")", {LR"(p)", LR"(a\\b)"}},
        {LR"(p a\\\\\"b)", {LR"(p)", LR"(a\\"b)"}},
        {LR"(p "a\")", {LR"(p)", LR"(a")"}},
        {LR"(p "a\\" b)", {LR"(p)", LR"(a\)", LR"(b)"}},
        {LR"(p "a \"b\" c")", {LR"(p)", LR"(a "b" c)"}},

        // A quote that closes a stretch and is followed by another gives one literal quote, and the
        // stretch stays closed.
        {LR"(p "a""b c")", {LR"(p)", LR"(a"b)", LR"(c)"}},
        {LR"(p "a"""b c")", {LR"(p)", LR"(a"b c)"}},
        {LR"(p "a"")", {LR"(p)", LR"(a")"}},
        {LR"(p "a""")", {LR"(p)", LR"(a")"}},
        {LR"(p """)", {LR"(p)", LR"(")"}},
        {LR"(p """")", {LR"(p)", LR"(")"}},
        {LR"(p """""")", {LR"(p)", LR"("")"}},
        {LR"(p \"""a)", {LR"(p)", LR"("a)"}},

        // Text beyond ASCII passes through as it is.
        {L"p \u00e9 \"\u00fc \u4e2d\" \U0001F600", {L"p", L"\u00e9", L"\u00fc \u4e2d", L"\U0001F600"}},
        {L"\"\u00e9 x\" y", {L"\u00e9 x", L"y"}},
    };
    return cases;
}
