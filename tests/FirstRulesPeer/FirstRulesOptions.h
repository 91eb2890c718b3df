// What an instance of FirstRulesPeer is told: its command line's options and the environment.
//
//   FirstRulesPeer [--role elect|serve|write] [--divisor N] [--record PATH] [--log PATH]
//                  [--units N [--fill HEX]] [--] TEXT...
//
// TEXT, the remaining arguments joined by blanks, is the event's command line as such an instance
// would have been started with it. Options on the command line win over the environment:
// FIRST_RULES_DIVISOR, FIRST_RULES_RECORD, FIRST_RULES_LOG. The options and the text are read as
// UTF-8 (on Windows from the wide command line).
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class FirstRulesRole {
    Elect,  // as the rules say: whoever makes the election name serves, everyone else writes
    Serve,  // serves whatever the election says (a master beside one that owns the name)
    Write,  // hands over whatever the election says; its fall-backs still serve
};

struct FirstRulesOptions {
    FirstRulesRole m_Role = FirstRulesRole::Elect;
    unsigned m_Divisor = 1;  // every 30 s wait of the rules divided by this (10: fast tests, 100: campaign)
    std::string m_Record;    // the events file: one line "<pid> <text>" per event recorded
    std::string m_Log;       // what the instance did, one line per step; empty: no log
    std::u16string m_Text;   // the command line handed over or recorded, UTF-16
};

// The options, or nothing with the reason in `problem` (an unknown option, a value that is no
// number, no record file, a text that cannot be padded to the units asked for...).
std::optional<FirstRulesOptions> ParseFirstRulesOptions(const std::vector<std::string>& args,
                                                        std::string& problem);

// The usage text, for a diagnostic.
const char* FirstRulesUsage();
