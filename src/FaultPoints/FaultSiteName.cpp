#include "FaultSiteName.h"

namespace FaultPoints {
namespace {

// How GCC and clang spell what has no name.
constexpr std::string_view kUnnamedScopes[] = {
    "(anonymous namespace)::", "{anonymous}::", "(anonymous class)::", "(anonymous struct)::"};

std::string WithoutUnnamedScopes(std::string_view text) {
    std::string result(text);
    for (const std::string_view scope : kUnnamedScopes) {
        for (std::size_t at = result.find(scope); at != std::string::npos; at = result.find(scope, at)) {
            result.erase(at, scope.size());
        }
    }
    return result;
}

// Where the parameter list of the outermost function starts: the first '(' outside template
// arguments that does not belong to the name "operator()".
std::size_t ParameterListStart(std::string_view text) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (c == '(' && depth == 0) {
            constexpr std::string_view kOperator = "operator";
            const bool bCallOperator = i >= kOperator.size() &&
                                       text.substr(i - kOperator.size(), kOperator.size()) == kOperator &&
                                       text.substr(i, 2) == "()";
            if (!bCallOperator) {
                return i;
            }
            ++i;
        }
    }
    return text.size();
}

std::string WithoutTemplateArguments(std::string_view name) {
    std::string result;
    int depth = 0;
    for (const char c : name) {
        if (c == '<') {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            result += c;
        }
    }
    return result;
}

}  // namespace

std::string FaultSiteName(std::string_view prettyFunction) {
    const std::string text = WithoutUnnamedScopes(prettyFunction);
    const std::size_t end = ParameterListStart(text);
    // The name starts after the last blank outside template arguments before it (the return type's).
    std::size_t begin = 0;
    int depth = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (c == ' ' && depth == 0) {
            begin = i + 1;
        }
    }
    return WithoutTemplateArguments(std::string_view(text).substr(begin, end - begin));
}

}  // namespace FaultPoints
