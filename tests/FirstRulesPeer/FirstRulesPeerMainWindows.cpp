// The Windows entry of FirstRulesPeer: the wide arguments, so that any text comes through whole.
#include "FirstRulesPeer.h"
#include "TextEncoding.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(ZorvelUtilities::ToUtf8(argv[i]));
    }
    return RunFirstRulesPeer(args);
}
