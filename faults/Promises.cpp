#include "Promises.h"

ScenarioPromises OursAlone() { return ScenarioPromises(); }

ScenarioPromises OursAloneNothingLost() {
    ScenarioPromises promises;
    promises.m_LoggedLossesExcused = false;
    return promises;
}

ScenarioPromises OursToAMasterOfTheFirstRules() {
    ScenarioPromises promises;
    // "A writer of this version handing over to such a master waits for the free-buffer signal's
    // return as its answer and ends at once with it; without it in time, it withdraws a message still
    // waiting and records it itself, and leaves one that was taken to its taker": once, by that
    // master or by itself.
    promises.m_Ours.m_ByFirstRules = true;
    return promises;
}

ScenarioPromises WritersOfTheFirstRulesToOurMaster() {
    ScenarioPromises promises;
    // Our master keeps such a message before it frees the buffer, and its end holds the signal, so
    // no such writer fills the buffer after its last read: once. The writer cannot learn what became
    // of its message, so one that a kill or a stop of ours lost is lost; and a writer that found no
    // turn while ours was stopped serves by the first rules, beside ours once it goes on: "with both
    // kinds of master serving at once, ... a message may be written over or recorded twice".
    // Recorded by our master, or by such a master of the first rules.
    promises.m_HandedOverByFirstRules.m_ByFirstRules = true;
    promises.m_HandedOverByFirstRules.m_KillOrStopExcuses = true;
    // What the first rules lose among themselves is theirs: a writer that handed over to a master
    // of the first rules (one that such a writer became when ours had ended).
    promises.m_HandedOverByFirstRules.m_LossExcusedWhereTheFirstRulesServed = true;
    return promises;
}

ScenarioPromises BothKindsOfMasterAtOnce() {
    ScenarioPromises promises;
    // "With both kinds of master serving at once, two signals can circulate (each issues its own),
    // so a message may be written over or recorded twice until they merge; and a message of ours that
    // such a master took while ours also serves is recorded by both." A writer of ours takes care of
    // its own message (at least once); one of the first rules' may be written over (none).
    // "...recorded by both (its writer waited for our acknowledgement and withdrew it)".
    promises.m_AnswerMayRunOut = true;
    promises.m_Ours.m_AtMost = 2;
    promises.m_Ours.m_ByFirstRules = true;
    promises.m_HandedOverByFirstRules.m_AtLeast = 0;
    promises.m_HandedOverByFirstRules.m_AtMost = 2;
    promises.m_HandedOverByFirstRules.m_ByFirstRules = true;
    return promises;
}
