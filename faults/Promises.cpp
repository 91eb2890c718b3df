#include "Promises.h"

ScenarioPromises OursAlone() { return ScenarioPromises(); }

ScenarioPromises OursAloneNothingLost() {
    ScenarioPromises promises;
    promises.m_LoggedLossesExcused = false;
    return promises;
}

ScenarioPromises OursToAMasterOfTheFirstRules() {
    ScenarioPromises promises;
    // "A writer of this version handing over to such a master (it finds no answer event, or no
    // reader named) waits for the free-buffer signal's return as its answer; without it in time it
    // takes back a message still waiting only when it is its own text": once, by that master or by
    // itself. "A master of the first rules that stops at a silent read leaves its signal in the read
    // event; a writer of ours that takes it writes to nobody": it waits out its answer, then takes
    // its own text back and records it.
    promises.m_Ours.m_ByFirstRules = true;
    promises.m_AnswerMayRunOut = true;
    // A writer of ours whose hand-off fails there serves (the mutex is nobody's): then both kinds of
    // master serve at once.
    promises.m_Ours.m_TwiceWhereBothServed = true;
    return promises;
}

ScenarioPromises WritersOfTheFirstRulesToOurMaster() {
    ScenarioPromises promises;
    // "A text of the first rules, up to 32,767 units, reaches our master whole, and is recorded
    // unless a writer of ours holds the control block at that moment": no writer of ours here, so
    // once. The writer cannot learn what became of its message, so one that a kill or a stop of ours
    // lost is lost; and a writer that found no turn while ours was stopped serves by the first rules,
    // beside ours once it goes on ("a message of ours that such a master took while ours also serves
    // is recorded by both", and so is one of theirs). Recorded by our master, or by such a master.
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
    // so a writer of the first rules may write over a message of ours (its writer is then declined
    // and records its own ...), and a message of ours that such a master took while ours also serves
    // is recorded by both (its writer waited for our answer and withdrew it)." A writer of ours takes
    // care of its own message (at least once, at most twice), and waiting out its answer is what
    // such a master's take costs it; one of the first rules' may be written over (none) or taken by
    // both masters (twice).
    promises.m_AnswerMayRunOut = true;
    promises.m_Ours.m_AtMost = 2;
    promises.m_Ours.m_ByFirstRules = true;
    // Our master killed or ended, a writer of ours finds no reader of ours named and writes its text
    // alone, for the master of the first rules; a writer of the first rules, holding the other
    // signal, writes over it, and that master's freeing of the buffer is taken for the answer.
    promises.m_Ours.m_LossExcusedWhereWrittenOver = true;
    promises.m_HandedOverByFirstRules.m_AtLeast = 0;
    promises.m_HandedOverByFirstRules.m_AtMost = 2;
    promises.m_HandedOverByFirstRules.m_ByFirstRules = true;
    return promises;
}
