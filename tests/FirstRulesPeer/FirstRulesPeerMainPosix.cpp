// The Linux entry of FirstRulesPeer: its arguments are UTF-8 already.
#include "FirstRulesPeer.h"

int main(int argc, char** argv) { return RunFirstRulesPeer(std::vector<std::string>(argv + 1, argv + argc)); }
