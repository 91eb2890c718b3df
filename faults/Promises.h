// What the oracle holds a scenario's events to (Oracle.h): how often each event must be recorded,
// and by whom, where instances that follow the rules as first written (FirstRulesPeer) run beside
// ours. The promises beside them are the ones docs/HAND_OFF.md gives ("Beside an instance that
// follows the first rules"); each scenario's are in Promises.cpp, one table, to be changed there
// when that section is.
#pragma once

struct RecordingPromise {
    unsigned m_AtLeast = 1;       // times recorded, both events files together
    unsigned m_AtMost = 1;        // the same, at most
    bool m_ByOurs = true;         // may stand in the events file, recorded by an instance of ours
    bool m_ByFirstRules = false;  // may stand in the first rules' events file, recorded by one of theirs
    // In a run where an instance of ours was killed or stopped, one may be missing or recorded once
    // more: a writer of the first rules ends as soon as its message is signalled and never learns
    // what became of it, and one that finds no turn in time serves beside ours.
    bool m_KillOrStopExcuses = false;
    // A missing one is excused in a run where an instance of the first rules served: it may have
    // been handed to that master, and the first rules lose a message whose writer fills the buffer
    // while their master ends (its last read done, the signal left in the read event).
    bool m_LossExcusedWhereTheFirstRulesServed = false;
    // Once in each events file is excused in a run where a master of ours and one of the first rules
    // both served: "a message of ours that such a master took while ours also serves is recorded by
    // both (its writer waited for our answer and withdrew it)" (a writer of ours whose hand-off
    // failed serves, beside theirs).
    bool m_TwiceWhereBothServed = false;
    // A missing one is excused where its writer of ours handed its text to a reader that does not
    // answer (it took the free-buffer signal's return for its answer: a reader of the first rules'
    // way) in a run where a writer of the first rules handed over too: "one whose text another
    // writer wrote over before a reader of the first rules took it is told nothing: such an event
    // can be lost, as the first rules' own are" (docs/HAND_OFF.md).
    bool m_LossExcusedWhereWrittenOver = false;
};

struct ScenarioPromises {
    RecordingPromise m_Ours;  // an event of ours whose instance ended with 0, and a dead master's
    RecordingPromise m_HandedOverByFirstRules;  // an event a writer of the first rules handed over
    // Events of ours that the logs say "could be neither written nor kept in a spool, and are lost"
    // are excused: a disk that stays full, a path in the way. Not where the fault passes while a
    // master serves (a disk that clears): there nothing may be lost.
    bool m_LoggedLossesExcused = true;
    // A writer of ours may wait out its whole answer wait although no master was stopped or killed:
    // where a master of the first rules, which answers nothing, may take a message of ours that
    // waits for our master's answer.
    bool m_AnswerMayRunOut = false;
};

// Ours alone: every event of ours once, in our events file.
ScenarioPromises OursAlone();
// Ours alone, and a passing fault: nothing may be lost, whatever the logs say.
ScenarioPromises OursAloneNothingLost();
// Our instances handing over to a master of the first rules.
ScenarioPromises OursToAMasterOfTheFirstRules();
// Writers of the first rules handing over to our master.
ScenarioPromises WritersOfTheFirstRulesToOurMaster();
// A master of each kind serving at once, with writers of both kinds.
ScenarioPromises BothKindsOfMasterAtOnce();
