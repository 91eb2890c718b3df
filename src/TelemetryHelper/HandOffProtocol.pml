/*
 * The hand-off between instances of the telemetry helper, as a Promela model for SPIN.
 * scripts/verify-hand-off checks it; docs/HAND_OFF.md explains the rules and what was found.
 *
 * Exactly once is made of two parts: the hand-off delivers each event at least once, and the events
 * file is idempotent: a line whose id stands already is not written again (RecordedIdIndex). So a
 * writer that does not learn in time that its message was kept records its event itself, under the
 * same id, and a take-over sends every copy it finds; only a second line under another id (a text of
 * ours read as one of the first rules, which carry no id of ours) would be a duplicate.
 *
 * One proctype per role, each step labelled with the function and the call of the program it stands
 * for, at the code's granularity:
 *   Instance  the election (Master::IsProcessStateRunning), then the writer or the reader;
 *   Writer    Master::SendMessageToExistingInstance: the channel's set-up as a writer,
 *             ZSharedMemory::Write (the turn, the look at the reader's answer event and control block,
 *             the take of the block, the copy of the text, of the block and, last, of the first unit,
 *             the wait for the answer), what it does when none comes (the text taken out of the
 *             buffer, the block let go, its own event recorded), and its fall-backs (serving, or
 *             recording its own event);
 *   Reader    Master::ProcessMessageFromNewInstance: the set-up as a reader, its first free-buffer
 *             signal, ZSharedMemory::Read and the master's side of a message (copy, keep, answer or
 *             decline, empty, free, queue), its silent reads, the restoring of a lost signal, its end;
 *   Sender    the reader's sender thread as far as the hand-off goes: its take-over of what gone
 *             processes left in their spools, beside the reads (SenderState::TakeOverAndSend);
 *             a queued command line counts as written (its sender writes it, and the spool covers a
 *             kill before that, which is checked elsewhere);
 *   PartsInstance  an instance that follows the rules as first written (PARTS, PEER);
 *   Holder    a process that holds the election name without serving (HOLDER).
 *
 * The kernel as the program sees it: a named object lives while some process holds a handle on it
 * and is made anew by the next create (events non-signalled, mappings zeroed); events are auto-reset
 * (a wait takes the signal, setting a signalled event leaves one); the election mutex can be owned,
 * and an owner that ends without releasing it abandons it. A wait with a time-out may run out at any
 * moment at which its object is not signalled. An instance may crash (vanish with all its handles)
 * at any step: the Crasher picks one, at any moment, up to MAXCRASH. Whether a process still lives
 * is what a ticket's pid and time tell (`gone`). The control block's claim word changes by
 * compare-and-swap only.
 *
 * The control block (docs/HAND_OFF.md, "The control block") holds three words: the claim word, whose
 * state is FREE, WRITING (its writer holds the block and writes) or OPENED (written and signalled),
 * with the writer whose ticket it carries; the answer word, a reader's last answer (CLAIMED or
 * DECLINED, and whose); the turn word, the writer a claimed answer carries the turn to.
 *
 * The events file and the spools are ghosts: lines[i] counts the lines of instance i's event in the
 * events file, ownLine[i] whether one of them carries the event's own id (a writer's ticket, or a
 * master's spool id for its own event), which the idempotent append writes once; a text read as one
 * of the first rules gets an id of its own each time. keptBy[r] is the event a reader kept and has
 * not queued yet, ownKept[w] the own event a writer keeps while its line fails; a crash turns a
 * pending copy into an orphan in a dead spool, which a take-over sends under its id.
 *
 * No step of the hand-off waits for anything but the channel's objects (the program's waits are the
 * model's waits): spool files are locked without waiting, the take-over runs on the sender thread
 * beside the reads (here: a process of its own), the events file's lock is tried for a bounded time.
 *
 * The free-buffer signal, "the turn", is a token: it is in the read event, in the write event (a
 * message waits), in the hand of one process, or on its way to a writer with the answer that claimed
 * its message (the writer frees the buffer once it has it). TOKENS counts them.
 *
 * Properties, each an assertion:
 *  P1  never two tokens at once (OneToken); never a message written over one nobody read whose writer
 *      lives (Writer);
 *  P2  an event never has two lines in the events file (Record, and Outcome for the orphans);
 *  P3  when no token existed at the end of two consecutive silent reads of the reader, it puts one
 *      back at once;
 *  P4  a reader stops holding the token, and, with no crash, at the first silent read after its last
 *      message unless work was still queued or a writer's wait for its answer ran out;
 *  P5  an instance that ended (with 0) has its event recorded or kept, whoever crashed (Outcome);
 *  P6  what is recorded out of the buffer is one writer's whole text; what is recorded as a message of
 *      this version is its writer's (Reader).
 * No run may end with a process blocked (SPIN's invalid end states).
 *
 * The bound that P1, P3 and P4 need: a live process passes the token on within a read window of
 * taking it. Modelled by not letting a read run out while a live process holds the token. STOP lifts
 * it for instance 0, which then stands for a process stopped past the bound (a debugger) while it
 * holds the token: two tokens may circulate, and P2, P5 and P6 must hold all the same. NOBOUND lifts
 * it for everybody and must fail P1.
 *
 * Configurations (cpp macros): HOLDER adds a process that holds the election name without serving;
 * REFUSE refuses one instance's election name; LONG finds one command line too long; SETUPFAIL fails
 * one reader's set-up (any of its objects, its answer event and control block included); NOKEEP
 * fails one of: a reader's keep (it then writes the line before it answers), a writer's look at the
 * reader's answer event or control block (it then passes the turn on as an empty message and falls
 * back), or the line of a writer's own event (the copy it kept stays in its spool for a later master);
 * SETFAIL fails one SetEvent (the answer, a writer's signal of its message, or a reader's free-buffer
 * signal); STOP, above; OTHERCRASH, with STOP, has the crash hit instance 1 rather than 0 (a master
 * killed while writer 0 is stopped). PEER puts an instance that follows the first rules beside two of
 * ours (both kinds of master may serve at once); there P2 is that no event has more than PEER_LIMIT
 * lines (two; with NOKEEP, three: a writer that cannot tell passes the turn on as an empty message,
 * which a master of the first rules that copies late takes for the next writer's message, as in
 * PEER3). PEER3, with PEER: a second writer of ours, the roles fixed (see SERVES); too large to search
 * to its end, it is run for its counterexample (scripts/verify-hand-off --wide).
 *
 * Variants that must fail: NOIDEMPOTENT, an events file that takes every line it is given: the
 * hand-off that delivers at least once then records an event twice (P2). TODAY, the rules before the
 * acknowledgement (a writer ends once its message is signalled; the text is copied front to back; a
 * restore takes a message left unread): P5 with one crash. PARTS, every instance as the rules were
 * first written (PartsInstance): P5 with no crash. CLAIMUNKEPT, with NOKEEP: a reader that answers
 * at once what it could not keep: P5 with one crash. UNBOUND, with STOP: the control block as it
 * was, not taken by its writer and not bound to the ticket: a writer stopped past the bound has
 * another writer's text recorded under its ticket (P6). UNSIGNALLED, with STOP and SETFAIL: a writer
 * whose message's signal failed, beside no reader that answers, takes a restored signal for its
 * answer: P5. TRUSTTURN, with STOP and OTHERCRASH: a writer stopped past the bound with the turn,
 * whose reader restored the signal and was killed, finds no reader that answers and, not asking the
 * election mutex whether a reader of ours died holding it, writes to nobody and takes the restored
 * signal for its answer: P5. EMPTYSIGNAL, with PEER: a writer that falls back or
 * takes its own text back passes the turn on through the write event, a signal with no message of
 * its own: a master of the first rules reads a message of ours once more, and it is recorded three
 * times. TURNBACK, with NOKEEP: a writer that cannot tell how its answer would come puts the turn back
 * in the read event rather than passing it on as an empty message: the reader finds it gone twice
 * while writers hand it on, and issues a second one (P1). NOBOUND: P1.
 */

#ifndef MAXCRASH
#define MAXCRASH 1
#endif

#if defined(PEER) && defined(PEER3)
#define N 4
#else
#define N 3
#endif
#define NOBODY 255
#define BIT(p) (1 << (p))

/* The claim word: a state and the instance whose ticket it carries. */
#define FREE 0    /* no message of this version: the text, if any, is read as the first rules read it */
#define WRITING 1 /* its writer holds the block and is writing */
#define OPENED 2  /* written and signalled: the block stays its writer's until an answer or its give-up */
#define WORD(s, i) ((s) * 4 + (i))
#define ST(w) ((w) / 4)
#define WHO(w) ((w) % 4)
/* The answer word: the reader's last answer, and whose. */
#define NOANSWER 0
#define CLAIMED 1  /* the reader keeps the message */
#define DECLINED 2 /* the reader does not: its writer records it at once */
#define ANSWER(k, i) ((k) * 4 + (i))
#define ALIVE(i) ((gone & BIT(i)) == 0)
/* The block is another writer's while it lives: it may still store into the buffer, or its message
   waits for an answer. A writer that is gone holds nothing. */
#define BUSY(w, me) (ST(w) != FREE && WHO(w) != (me) && ALIVE(WHO(w)))
#define NAMED(me) ((mutexHolders & BIT(me)) != 0)
/* P1: the buffer holds a message that no reader has copied out, and whose writer lives (one that has
   ended recorded its own event, or left it kept). */
#define UNREAD (bufUnread && bufText != 0 && ALIVE(bufText - 1))

/* "ZrvOrgV3DrvTelemHlprLock" */
byte mutexHolders;
byte mutexOwner = NOBODY;
bool mutexAbandoned;
/* "Zrv.Org.Telem.ZSMem.WriteEvent", "Zrv.Org.Telem.ZSMem.ReadEvent", "Zrv.Org.Telem.ZSMem.Impl" */
byte writeHolders;
bool writeSig;
byte readHolders;
bool readSig;
byte mapHolders;
bool bufFirst;      /* the buffer's first unit is not 0: a message is there */
byte bufFirstBy;    /* who stored that first unit */
byte bufText;       /* whose text the units behind the first are: 0 or i + 1 */
bool bufWhole;      /* ... and they are that writer's whole text, nothing else run into it */
byte copying;       /* writers in the middle of a copy */
bool bufUnread;     /* P1: the buffer holds a message that no reader has copied out */
/* "Zrv.Org.Telem.ZSMem.Control": the control block, and "Zrv.Org.Telem.ZSMem.Answer", both made by
   the reader; a writer opens them with the turn in hand. */
byte ctlHolders;
byte word;          /* the claim word: WORD(state, instance) */
byte answerWord;    /* the answer word: ANSWER(kind, instance) */
byte blockText;     /* whose ticket, length and text the block's checksum covers: 0 or i + 1 */
byte ctlReader = NOBODY; /* the reader the block names: a reader of this version serves */
byte ansHolders;
bool ansSig;
byte turnFor;       /* the turn word: the writer (+1) whose claimed answer carries the turn, 0 none */

bool holds[N];      /* the instance holds the token in its hand */
byte lines[N];      /* lines of each instance's event in the events file */
bool ownLine[N];    /* ... one of them under the event's own id, which the append writes once */
byte orphan[N];     /* pending copies of each event in spools of processes that are gone */
byte keptBy[N];     /* reader r: the event (+1) it kept and has not queued yet */
bool tookOver[N];   /* reader r: its sender has taken over what gone processes left */
bool ownKept[N];    /* writer i: its own event kept in its own spool, its line not written */
bool endedZero[N];  /* the instance ended, with 0 */
byte gone;          /* instances that ended or crashed */
byte crashes;
bool takeBacks;     /* P4: a writer took its unread message back, or its wait for an answer ran out */
byte crashTarget = NOBODY;
byte finished;      /* instances that ran to their end */
byte senders;       /* sender threads running */
byte refusals;      /* REFUSE */
byte longLines;     /* LONG */
byte setupFailures; /* SETUPFAIL */
byte keepFailures;  /* NOKEEP */
byte setFailures;   /* SETFAIL */
bool stoppable;     /* STOP: instance 0 holds the turn as a writer that found a reader of this version */
bool waiting[N];    /* ghost: writer i has signalled its message and will look at the answer event */
/* Which role instance i plays now: its Writer and its Reader exist from the start (so that the order
   in which roles begin makes no two states differ), each idle until its role is given. */
#define NO_ROLE 0
#define WRITER 1
#define READER 2
byte role[N];
bool cleanOwner[N]; /* instance i owns the mutex, and no owner before it left a token in circulation */

#if N == 4
#define HELD (holds[0] + holds[1] + holds[2] + holds[3])
#else
#define HELD (holds[0] + holds[1] + holds[2])
#endif
/* The turn on its way to a writer with its answer: addressed to one that will still look. */
#define TURN_IN_ANSWER ((turnFor != 0 && waiting[turnFor - 1]) -> 1 : 0)
#define TOKENS (readSig + writeSig + HELD + TURN_IN_ANSWER)
/* The turn in the hand of a live process, or on its way to a writer with its answer. */
#define HELD_BY_0 (holds[0] || (turnFor == 1 && waiting[0]))
#ifdef NOBOUND
#define BOUND_HOLDS_BACK(r) false
#else
#ifdef STOP
/* Instance 0 may be stopped past the bound while it holds the token as a writer that found a reader of
   this version serving (beside a reader of the first rules, or none, the first rules' own bound holds:
   they have nothing to check a text by). */
#define BOUND_HOLDS_BACK(r) (HELD + TURN_IN_ANSWER > ((HELD_BY_0 && stoppable) -> 1 : 0))
#else
#define BOUND_HOLDS_BACK(r) (HELD + TURN_IN_ANSWER > 0)
#endif
#endif
#ifdef SETUPFAIL
#define MAYBE_FAIL_SET_UP if :: d_step { setupFailures < 1 -> setupFailures++ } -> goto setUpFailed :: skip fi
#else
#define MAYBE_FAIL_SET_UP skip
#endif
#ifdef NOKEEP
#define MAY_FAIL_KEEP (keepFailures < 1)
#else
#define MAY_FAIL_KEEP false
#endif
#ifdef SETFAIL
#define MAY_FAIL_SET (setFailures < 1)
#else
#define MAY_FAIL_SET false
#endif
/* Beside an instance that follows the first rules (PEER) only what must hold there is checked: an
   event may be recorded by both kinds of master, never more than PEER_LIMIT times. */
#ifndef PEER_LIMIT
#define PEER_LIMIT 2
#endif
#ifdef PEER
#define CHECK(p) skip
#define PEER_CHECK(p) assert(p)
#else
#define CHECK(p) assert(p)
#define PEER_CHECK(p) skip
#endif
/* PEER3 fixes the roles, so that a second writer of ours fits beside both kinds of master: instance 0
   is the only one of ours that serves, the others record their own event wherever a hand-off fails,
   and the instance of the first rules serves from the start. */
#ifdef PEER3
#define SERVES(me) ((me) == 0)
#else
#define SERVES(me) true
#endif
/* The properties that need the bound. */
#if defined(PEER) || defined(STOP)
#define CHECK_BOUND(p) skip
#else
#define CHECK_BOUND(p) assert(p)
#endif
#if N == 4
#define ORPHANS (orphan[0] + orphan[1] + orphan[2] + orphan[3])
#else
#define ORPHANS (orphan[0] + orphan[1] + orphan[2])
#endif
/* What the answer word says of writer i's message. */
#define ANSWERED_CLAIMED(i) (answerWord == ANSWER(CLAIMED, i))
#define ANSWERED_DECLINED(i) (answerWord == ANSWER(DECLINED, i))

/* The instances run the same code from the same start, so every run in which one of them crashes
   has a twin, its ids swapped, in which instance 0 does: only instance 0 is made to crash. With STOP
   and OTHERCRASH instance 0 is the one stopped, and the crash hits one of the others (instance 1 for
   both: they are alike). */
#ifdef OTHERCRASH
#define FIRST_CRASH 1
#else
#define FIRST_CRASH 0
#endif
active proctype Crasher() {
    if
    :: MAXCRASH > 0 -> crashTarget = FIRST_CRASH
    :: skip
    fi;
#if MAXCRASH > 1
    /* A second crash, of another instance (then the twins are no longer all alike: instance 1). */
end_second_crash:
    crashTarget == NOBODY && crashes == 1;
    if :: crashTarget = 1 :: skip fi
#endif
}

/* P1 */
active proctype OneToken() {
end_watching:
    atomic { !(TOKENS <= 1) -> CHECK_BOUND(false) }
}

/* Writer me is done with its answer: a turn addressed to it from now on is lost (the reader restores
   it). */
inline LeaveAnswer(me) {
    waiting[me] = false
}

inline CheckLines(i) {
    CHECK(lines[i] <= 1); /* P2 */
    PEER_CHECK(lines[i] <= PEER_LIMIT) /* P2 beside the first rules */
}
/* A line of instance i's event under the event's own id: the append writes none when one stands. */
inline Record(i) {
#ifdef NOIDEMPOTENT
    lines[i]++;
#else
    if :: !ownLine[i] -> lines[i]++ :: else fi;
#endif
    ownLine[i] = true;
    CheckLines(i)
}
/* A line of instance i's event under an id of its own: a text read as one of the first rules, which
   carry no id of ours, is kept and recorded under a new one. */
inline RecordUnderNewId(i) {
    lines[i]++;
    CheckLines(i)
}

inline CloseMutex(me) {
    if :: mutexOwner == me -> mutexOwner = NOBODY; mutexAbandoned = true :: else fi;
    mutexHolders = mutexHolders & ~BIT(me);
    if :: mutexHolders == 0 -> mutexOwner = NOBODY; mutexAbandoned = false :: else fi
}
inline CloseWrite(me) {
    writeHolders = writeHolders & ~BIT(me);
    if :: writeHolders == 0 -> writeSig = false :: else fi
}
inline CloseRead(me) {
    readHolders = readHolders & ~BIT(me);
    if :: readHolders == 0 -> readSig = false :: else fi
}
inline CloseMap(me) {
    mapHolders = mapHolders & ~BIT(me);
    copying = copying & ~BIT(me);
    if :: mapHolders == 0 -> bufFirst = false; bufFirstBy = 0; bufText = 0; bufWhole = false; bufUnread = false :: else fi
}
inline CloseControl(me) {
    ctlHolders = ctlHolders & ~BIT(me);
    if :: ctlHolders == 0 -> word = FREE; answerWord = NOANSWER; blockText = 0; ctlReader = NOBODY; turnFor = 0 :: else fi
}
inline CloseAnswer(me) {
    ansHolders = ansHolders & ~BIT(me);
    if :: ansHolders == 0 -> ansSig = false :: else fi
}

/* ZSharedMemory::ReleaseChannel: the first rules' objects (view and mapping, write event, read event),
   then the reader's answer event and control block, which a reader names itself in no more. */
inline ReleaseFirstRulesObjects(me) {
    d_step { CloseMap(me) };
    d_step { CloseWrite(me) };
    d_step { CloseRead(me) }
}
inline ReleaseChannel(me) {
    ReleaseFirstRulesObjects(me);
    d_step { if :: ctlReader == me -> ctlReader = NOBODY :: else fi; CloseAnswer(me); CloseControl(me) }
}

/* A crash of instance me, whatever role it is in: it vanishes with all its handles. */
inline Crash(me) {
    crashTarget = NOBODY;
    crashes++;
    gone = gone | BIT(me);
    holds[me] = false;
    if :: NAMED(me) -> CloseMutex(me) :: else fi;
    CloseMap(me);
    CloseWrite(me);
    CloseRead(me);
    CloseAnswer(me);
    CloseControl(me);
    if :: bufText == me + 1 -> bufUnread = false :: else fi; /* its message is nobody's to miss */
    waiting[me] = false; /* a turn on its way to it is lost */
    /* what its spool keeps pending stays, for a take-over */
    if :: keptBy[me] != 0 -> orphan[keptBy[me] - 1]++; keptBy[me] = 0 :: else fi;
    if :: ownKept[me] -> orphan[me]++; ownKept[me] = false :: else fi
}

/* A process that holds the election name for a while and never serves. */
proctype Holder() {
Holder_CreateMutexW:
    d_step { mutexHolders = mutexHolders | BIT(N) };
Holder_CloseHandle:
    d_step { CloseMutex(N) }
}

#if defined(PARTS) || defined(PEER)
/* An instance that follows the rules as first written: the name is made without ownership; the
   reader issues a first signal at every serve, never empties the buffer, restores nothing and
   stops at its first silent read with nothing queued; every failed hand-off serves; the writer
   copies front to back (first unit first) and ends once its message is signalled. It knows nothing
   of the control block, the answer event, or our ids: what it records has an id of its own. */
proctype PartsInstance(byte me) {
    bool created;
    bool elected;
    byte tText;
    {
        skip;
#ifdef PEER3
        goto partsServe; /* a master of the first rules, serving from the start */
#endif
PartsIsProcessStateRunning_CreateMutexW:
        d_step { elected = (mutexHolders == 0); mutexHolders = mutexHolders | BIT(me) };
        if :: elected -> goto partsServe :: else fi;
PartsEventInitialize_CreateEventW_write:
        d_step { created = (writeHolders == 0); writeHolders = writeHolders | BIT(me) };
        if :: created -> goto partsNotSetUp :: else fi;
PartsEventInitialize_CreateEventW_read:
        d_step { created = (readHolders == 0); readHolders = readHolders | BIT(me) };
        if :: created -> goto partsNotSetUp :: else fi;
PartsSharedMemInitialize:
        d_step { mapHolders = mapHolders | BIT(me) };
PartsWrite_WaitForSingleObject_read:
        if
        :: d_step { !readSig } -> goto partsNotWritten
        :: d_step { readSig -> readSig = false; holds[me] = true }
        fi;
PartsWrite_copy_first_units:
        d_step {
            CHECK(!UNREAD); /* P1 */
            bufFirst = true; bufFirstBy = me; bufText = me + 1; bufWhole = false; bufUnread = true;
            copying = copying | BIT(me)
        };
PartsWrite_copy_terminator:
        d_step { bufWhole = (copying == BIT(me)) && bufFirstBy == me; copying = copying & ~BIT(me) };
PartsWrite_SetEvent_write:
        d_step { writeSig = true; holds[me] = false };
PartsWrite_ReleaseChannel:
        ReleaseFirstRulesObjects(me);
        d_step { CloseMutex(me); endedZero[me] = true };
        goto partsDone;
partsNotSetUp:
partsNotWritten:
        skip;
        ReleaseFirstRulesObjects(me);
partsServe:
        skip;
PartsInitialize:
        d_step { writeHolders = writeHolders | BIT(me); readHolders = readHolders | BIT(me); mapHolders = mapHolders | BIT(me) };
PartsPush_own_command_line:
        d_step { RecordUnderNewId(me) };
PartsFirstSignal_SetEvent_read:
        d_step { readSig = true };
partsServing:
        skip;
PartsRead_WaitForSingleObject_write:
        if
        :: d_step { !writeSig && !BOUND_HOLDS_BACK(me) } -> goto partsStop
        :: d_step { writeSig -> writeSig = false; holds[me] = true }
        fi;
PartsRead_copy:
        d_step {
            tText = bufText;
            if :: bufFirst && tText != 0 -> CHECK(bufWhole && copying == 0 && bufFirstBy + 1 == tText); /* P6 */ RecordUnderNewId(tText - 1) :: else fi;
            bufUnread = false
        };
PartsRead_SetEvent_read:
        d_step { readSig = true; holds[me] = false };
        goto partsServing;
partsStop:
        skip;
        d_step { CloseMutex(me) };
        ReleaseFirstRulesObjects(me);
        d_step { endedZero[me] = true };
partsDone:
        skip;
        d_step { finished++; gone = gone | BIT(me) }
    } unless {
        d_step {
            crashTarget == me ->
            crashTarget = NOBODY; crashes++; holds[me] = false; gone = gone | BIT(me);
            CloseMutex(me); CloseMap(me); CloseWrite(me); CloseRead(me)
        }
    }
}
#endif

/* The reader's sender thread, from the reader's first free-buffer signal: its first work is the
   take-over of the copies that gone processes left pending, each sent under its own id, whatever
   else holds a copy of it (a live spool, a line already written): the events file takes each id
   once. What it listed is taken; a spool that it did not list (its process still held it then)
   stays for a later take-over. */
proctype Sender(byte r) {
    byte i;
    byte listed[N]; /* the copies of each event that the take-over's listing of the folder found */
    {
        d_step {
            for (i : 0 .. N - 1) {
                listed[i] = orphan[i]
            }
            i = 0
        };
        do
        :: i < N && listed[i] == 0 -> i++
        :: i < N && listed[i] != 0 ->
TakeOver_send:
            d_step { Record(i); orphan[i] = orphan[i] - listed[i]; listed[i] = 0 };
            i++
        :: i == N -> break
        od;
TakeOver_done:
        skip;
        d_step { tookOver[r] = true; senders-- }
    } unless {
        d_step { (gone & BIT(r)) != 0 -> senders-- }
    }
}

proctype Reader(byte me) {
    bool ownedCleanly;  /* owns the mutex, and no owner before it left a token in circulation */
    bool createdRead;   /* this reader's set-up made the read event anew */
    bool leftMessage;   /* the reader's set-up takes a message that an abnormal end left waiting */
    byte tKind;         /* what its copy found: 0 nothing, 1 a message of this version, 2 a text of the first rules,
                           3 a buffer being written by a writer of ours (left as it is) */
    byte tText;         /* ... whose text */
    byte tWho;          /* ... under whose ticket (a message of this version, or one declined) */
    bool tDecline;      /* ... the block's open ticket does not match the text: its writer is declined */
    bool tReallyWhole;  /* ... one writer's whole text in fact (P6) */
    byte tWord;         /* ... the claim word it was read under */
    byte tFirst;        /* ... and who stored the first unit it began with (+1) */
    byte claimed;       /* 1 claimed a kept copy, 3 claimed one it could not keep (CLAIMUNKEPT) */
    bool probed;        /* the look at the read event after a silent read took the token */
    bool absentBefore;  /* the previous read was silent and found the token gone */
    bool lostBefore;    /* P3: no token existed at the end of the previous silent read */
    bool lostNow;       /* P3: ... nor at the end of this one */
    bool restored;      /* P3: this silent read put a lost token back */
    bool queueBusy;     /* P4: since the last message a silent read found work queued */
    byte silentReads;   /* P4: silent reads since the last message, counted up to 2 */

end_idle:
    role[me] == READER;
    ownedCleanly = cleanOwner[me];
    cleanOwner[me] = false;
    {
        skip;
Initialize_EventInitialize_CreateEventW_write:
        d_step { writeHolders = writeHolders | BIT(me) };
        MAYBE_FAIL_SET_UP;
Initialize_EventInitialize_CreateEventW_read:
        d_step { createdRead = (readHolders == 0); readHolders = readHolders | BIT(me) };
        MAYBE_FAIL_SET_UP;
Initialize_SharedMemInitialize_CreateFileMappingW_MapViewOfFile:
        d_step { mapHolders = mapHolders | BIT(me) };
        MAYBE_FAIL_SET_UP;
#ifndef TODAY
        /* The control block first, naming this reader, then the answer event: a writer that finds the
           answer event finds the block. */
Initialize_CreateFileMappingW_control:
        d_step { ctlHolders = ctlHolders | BIT(me) };
        MAYBE_FAIL_SET_UP;
Initialize_name_reader:
        d_step { ctlReader = me };
Initialize_CreateEventW_answer:
        d_step { ansHolders = ansHolders | BIT(me) };
        MAYBE_FAIL_SET_UP;
#endif
        /* Kept before the sender starts its take-over, queued after. */
Push_own_command_line:
        d_step { Record(me); ownKept[me] = false };
Start_sender_thread:
        if
        :: atomic { ORPHANS > 0 -> senders++; run Sender(me) }
        :: d_step { ORPHANS == 0 -> tookOver[me] = true } /* nothing to take over: nothing to model */
        fi;
        /* A token or a message that an owner which ended abnormally left in the channel is taken,
           then one token is issued unless one can be in flight elsewhere: the owner before released
           cleanly (withdrawing its token), the read event is new, or a token was taken here. */
CollectLeftSignal_WaitForSingleObject_read_0:
        d_step { if :: readSig -> readSig = false; holds[me] = true :: else fi };
CollectLeftMessage_WaitForSingleObject_write_0:
        if
        :: d_step { writeSig -> writeSig = false; holds[me] = true; leftMessage = true } -> goto readMessage
        :: d_step { !writeSig }
        fi;
FirstSignal:
        if
        :: ownedCleanly || createdRead || holds[me] ->
FirstSignal_SetEvent_read:
            d_step { readSig = true; holds[me] = false }
        :: else ->
FirstSignal_none_a_token_may_be_in_flight:
            skip
        fi;
        ownedCleanly = false;
        createdRead = false;

serving:
        skip;
Read_WaitForSingleObject_write:
        if
        :: d_step {
               !writeSig && !BOUND_HOLDS_BACK(me) ->
               lostNow = (TOKENS == 0);
               if :: silentReads < 2 -> silentReads++ :: else fi
           } -> goto silentRead /* "Read Doesn't receive any event in 30 sec" */
        :: d_step { writeSig -> writeSig = false; holds[me] = true }
        fi;
readMessage:
        skip;
        /* The first unit, then the claim word, then the block and the text: the reverse of the
           writer's stores. The checksum binds the ticket and the length to the text. */
Read_copy:
        d_step {
            tText = bufText;
            tWord = word;
            tReallyWhole = bufText != 0 && bufWhole && copying == 0 && bufFirstBy + 1 == bufText;
            tDecline = false;
#ifdef TODAY
            if :: bufFirst && tText != 0 -> tKind = 2 :: else -> tKind = 0 fi;
#else
            if
            :: !bufFirst -> tKind = 0
            :: bufFirst && ST(tWord) == WRITING -> tKind = 3 /* a writer of this version is writing: no text to trust */
#ifdef UNBOUND
            :: bufFirst && ST(tWord) == OPENED && tReallyWhole && blockText == tText ->
               tKind = 1; tWho = WHO(tWord) /* the ticket is not checked */
            :: bufFirst && ST(tWord) == OPENED && !(tReallyWhole && blockText == tText) -> tKind = 0
#else
            :: bufFirst && ST(tWord) == OPENED && tReallyWhole && blockText == tText && WHO(tWord) + 1 == tText ->
               tKind = 1; tWho = WHO(tWord)
            :: bufFirst && ST(tWord) == OPENED && !(tReallyWhole && blockText == tText && WHO(tWord) + 1 == tText) ->
               tKind = 2; tDecline = true; tWho = WHO(tWord) /* not its writer's text: the first rules' */
#endif
            :: bufFirst && ST(tWord) == FREE -> tKind = 2
            fi;
#endif
            if :: tKind == 2 && tText == 0 -> tKind = 0 :: else fi;
            tFirst = bufFirstBy + 1
        };
#ifndef TODAY
        /* The claim word and the first unit once more: a copy during which either changed (a writer of
           ours took the block from one that had ended, past the bound) is no message, and the buffer is
           left to the writer that writes it. */
Read_check_unchanged:
        d_step {
            if :: (tKind == 1 || tKind == 2) && (word != tWord || !bufFirst || bufFirstBy + 1 != tFirst) -> tKind = 3 :: else fi;
            if :: tKind == 1 || tKind == 2 -> bufUnread = false :: else fi
        };
#else
        d_step { bufUnread = false };
#endif
        if
        :: tKind == 1 -> goto ourMessage
        :: tKind == 2 && tDecline -> goto declineMessage
        :: tKind == 3 -> goto freeBuffer /* not emptied: another writer's stores are under way */
        :: else -> goto emptyAndFree
        fi;

ourMessage:
        skip;
        /* Kept under its writer's id; one it cannot keep has its line written before the answer (a
           written line is as safe as a kept one). Its writer may have given up meanwhile and
           recorded it itself: the same id, one line. */
Master_keep:
        if
        :: d_step { keptBy[me] = tWho + 1; claimed = 1; assert(tReallyWhole && tText == tWho + 1) /* P6 */ }
        :: d_step { MAY_FAIL_KEEP -> keepFailures++; claimed = 2; assert(tReallyWhole && tText == tWho + 1) /* P6 */ }
        fi;
        if
#ifdef CLAIMUNKEPT
        :: claimed == 2 -> claimed = 3 /* answered at once, its line written with the queue */
#else
        :: claimed == 2 ->
Master_SendOneCommandLine_before_answer:
            d_step { Record(tWho); claimed = 0 }
#endif
        :: else
        fi;
        /* The answer is recorded, then the buffer emptied and the claim word let go, then the answer
           set: it carries the turn, and the next writer may write at once. */
Master_record_answer:
        d_step { answerWord = ANSWER(CLAIMED, tWho) };
Master_empty_before_answer:
        d_step { bufFirst = false; if :: word == WORD(OPENED, tWho) -> word = FREE :: else fi };
        /* Answered before it is queued: the writer's wait is the hand-off's cost, the sender's wake-up
           is not. */
Master_answer_SetEvent:
        if
        :: d_step { holds[me] = false; turnFor = tWho + 1; if :: ansHolders != 0 -> ansSig = true :: else fi }
        :: d_step { MAY_FAIL_SET -> setFailures++; holds[me] = false; turnFor = tWho + 1 } /* found at its time-out */
        fi;
        goto queue;

declineMessage:
        skip;
        /* The block's open ticket does not match the text: the text is a writer's of the first rules,
           read as they read it, and the writer that the block names records its own event at once. The
           buffer is emptied first: once the block is let go, another writer of ours may write. */
FinishRead_empty_declined:
        d_step { bufFirst = false };
Master_decline:
        d_step {
            if
            :: word == WORD(OPENED, tWho) ->
               answerWord = ANSWER(DECLINED, tWho); word = FREE;
               if :: ansHolders != 0 -> ansSig = true :: else fi
            :: else
            fi
        };
        goto freeBuffer;

emptyAndFree:
        skip;
FinishRead_empty:
        d_step { bufFirst = false };
freeBuffer:
        skip;
        if
        :: leftMessage -> leftMessage = false; goto queue
        :: else
        fi;
FinishRead_SetEvent_read:
        if
        :: d_step { readSig = true; holds[me] = false }
        :: d_step { MAY_FAIL_SET -> setFailures++; holds[me] = false } /* the token is lost: restored */
        fi;
queue:
        skip;
        /* "Reading Complete", then the push. */
Push_message:
        d_step {
            if
            :: claimed == 1 -> Record(keptBy[me] - 1); keptBy[me] = 0
            :: claimed == 3 -> Record(tWho)
            :: claimed == 0 && tKind == 2 -> CHECK(tReallyWhole); /* P6 */ RecordUnderNewId(tText - 1)
            :: else
            fi;
            claimed = 0; tKind = 0; tText = 0; tWho = 0; tDecline = false; tWord = 0; tFirst = 0; leftMessage = false;
            absentBefore = false;
            lostBefore = false;
            silentReads = 0;
            queueBusy = false
        };
        if
        :: holds[me] -> goto FirstSignal /* the message an abnormal end left: then the first signal */
        :: else -> goto serving
        fi;

silentRead:
        skip;
SilentRead_WaitForSingleObject_read_0:
        d_step {
            probed = readSig;
            if :: probed -> readSig = false; holds[me] = true :: else fi
        };
        if
        :: probed ->
            if
            :: tookOver[me] -> goto stop /* nothing queued: the token taken is withdrawn */
            :: !tookOver[me] ->
SilentRead_queue_not_empty_SetEvent_read:
                d_step { readSig = true; holds[me] = false; queueBusy = true; absentBefore = false }
            fi
        :: !probed && absentBefore ->
            /* Two silent reads with the token gone: by the bound no live process holds it. */
#ifdef TODAY
RestoreSignal_take_unread_message:
            d_step {
                if :: bufUnread && bufFirst && bufText != 0 -> assert(bufWhole && copying == 0); /* P6 */ RecordUnderNewId(bufText - 1)
                   :: else fi;
                bufUnread = false; bufFirst = false
            };
#endif
RestoreSignal_SetEvent_read:
            d_step { CHECK_BOUND(TOKENS == 0); readSig = true; restored = true; absentBefore = false }
        :: !probed && !absentBefore ->
SilentRead_token_gone:
            absentBefore = true
        fi;
SilentRead_end:
        CHECK_BOUND(!(lostBefore && lostNow) || restored); /* P3 */
        d_step { lostBefore = lostNow && !restored; lostNow = false; restored = false; probed = false };
        goto serving;

        /* The reader's set-up failed: nobody can hand over, but its own event is still recorded. It
           releases the mutex only when no token can be in circulation, else it abandons it (by
           ending). */
setUpFailed:
        skip;
        /* A turn in hand (a writer that found its reader gone) is lost with the channel: the mutex is
           not released cleanly, so the next owner does not issue one blindly, and restores it. */
SetUpFailed_ReleaseChannel:
        d_step { holds[me] = false };
        ReleaseChannel(me);
SetUpFailed_ReleaseMutex:
        if :: ownedCleanly -> d_step { mutexOwner = NOBODY; ownedCleanly = false } :: else fi;
SetUpFailed_SendOneCommandLine_own:
        skip;
        d_step { Record(me); ownKept[me] = false };
SetUpFailed_CloseHandle_mutex:
        d_step { CloseMutex(me); endedZero[me] = true };
        goto done;

stop:
        CHECK_BOUND(holds[me]);                                                 /* P4 */
        CHECK_BOUND(crashes > 0 || setFailures > 0 || queueBusy || silentReads == 1 || takeBacks); /* P4 */
        d_step { holds[me] = false };
Stop_ReleaseMutex:
        d_step { mutexOwner = NOBODY };
Stop_CloseHandle_mutex:
        d_step { if :: NAMED(me) -> CloseMutex(me) :: else fi };
Stop_ReleaseChannel:
        ReleaseChannel(me);
        d_step { endedZero[me] = true };
done:
        skip;
        d_step { finished++; gone = gone | BIT(me) }
    } unless {
        d_step { crashTarget == me && ALIVE(me) -> Crash(me) }
    };
    /* An ended process stays in the state vector: its locals are cleared, so that they tell no two
       states apart. */
    d_step {
        role[me] = NO_ROLE;
        ownedCleanly = false; createdRead = false; leftMessage = false; tKind = 0; tText = 0; tWho = 0;
        tDecline = false; tReallyWhole = false; tWord = 0; tFirst = 0; claimed = 0; probed = false; absentBefore = false;
        lostBefore = false; lostNow = false; restored = false; queueBusy = false; silentReads = 0
    }
}

proctype Writer(byte me) {
    bool created;       /* the last create made its object anew */
    bool acking;        /* the reader whose turn it holds answers (answer event, block naming it) */
    bool takenBack;     /* it took a waiting message back (the write event) */
    bool mine;          /* the waiting message it took back is its own text */
    byte heard;         /* its answer: 0 none yet, CLAIMED, DECLINED */
    bool serve;         /* the fall-back owns the mutex: the instance serves as the reader */
    bool crashed;       /* the instance crashed while it was the writer */

end_idle:
    role[me] == WRITER;
    {
        skip;
        /* Without a handle on the election name an instance takes no part in the hand-off: a writer
           that holds no name could carry a token across a new election. */
        if :: !NAMED(me) -> goto recordOwn :: else fi;
EventInitialize_CreateEventW_write:
        d_step { created = (writeHolders == 0); writeHolders = writeHolders | BIT(me) };
        if :: created -> created = false; goto handOffNotSetUp :: else fi; /* "Slave event NOT exists" */
EventInitialize_CreateEventW_read:
        d_step { created = (readHolders == 0); readHolders = readHolders | BIT(me) };
        if :: created -> created = false; goto handOffNotSetUp :: else fi;
SharedMemInitialize_CreateFileMappingW_MapViewOfFile:
        d_step { mapHolders = mapHolders | BIT(me) };
Write_length:
        if
#ifdef LONG
        :: d_step { longLines < 1 -> longLines++ } -> goto handOffNotWritten /* does not fit: refused */
#endif
        :: skip
        fi;
Write_WaitForSingleObject_read:
        if
        :: d_step { !readSig } -> goto handOffNotWritten /* "didn't receive write event in 30 sec" */
        :: d_step { readSig -> readSig = false; holds[me] = true }
        fi;
#ifdef TODAY
        /* The text front to back: the first unit goes first, the terminator last. */
Write_copy_first_units:
        d_step {
            CHECK(!UNREAD); /* P1 */
            bufFirst = true; bufFirstBy = me; bufText = me + 1; bufWhole = false; bufUnread = true;
            copying = copying | BIT(me)
        };
Write_copy_terminator:
        d_step { bufWhole = (copying == BIT(me)) && bufFirstBy == me; copying = copying & ~BIT(me); word = FREE };
Write_SetEvent_write_today:
        d_step { writeSig = true; holds[me] = false };
        goto handedOver; /* a writer ends once its message is signalled */
#endif
        /* Whether the reader whose turn this is answers: asked with the turn in hand, so that a reader
           that answered but has gone meanwhile is not waited for. Its answer event exists, and the
           control block (made first, kept last by the reader) names a reader. */
Write_OpenEventW_answer:
        if
        :: d_step { ansHolders == 0 -> acking = false }
        :: d_step { ansHolders != 0 -> ansHolders = ansHolders | BIT(me); acking = true }
        :: d_step { MAY_FAIL_KEEP -> keepFailures++ } -> goto cannotTell /* the open fails otherwise */
        fi;
        if
        :: acking ->
Write_CreateFileMappingW_control:
            if
            :: d_step { ctlHolders == 0 -> acking = false; CloseAnswer(me) } -> goto cannotTell /* made anew: its reader went */
            :: d_step { ctlHolders != 0 -> ctlHolders = ctlHolders | BIT(me); acking = (ctlReader != NOBODY);
                        if :: !acking -> CloseAnswer(me); CloseControl(me) :: else fi }
            :: d_step { MAY_FAIL_KEEP -> keepFailures++; CloseAnswer(me) } -> goto cannotTell
            fi
        :: else
        fi;
        if
        :: !acking -> goto noAnswerWrite
        :: else -> d_step { if :: me == 0 -> stoppable = true :: else fi }
        fi;
#ifdef UNBOUND
        /* The control block as it was: nobody takes it, and its check binds the text alone. */
Write_copy_rest:
        d_step {
            CHECK_BOUND(!UNREAD); /* P1 */
            bufText = me + 1; bufWhole = (copying == 0); copying = copying | BIT(me)
        };
Write_copy_control_block:
        d_step { blockText = me + 1 };
Write_open_claim_word:
        d_step { word = WORD(OPENED, me) };
#else
        /* The block is taken before anything is written: no two writers of this version ever write at
           once, whatever the bound. One that another writer still holds (it lives: stopped past the
           bound, or its message waits for an answer) is left to it, and this writer falls back. The
           turn goes back to the read event: the holder signals its own message, and a write signal with
           no message of its own would have a reader of the first rules read the holder's text again
           (EMPTYSIGNAL). */
Write_take_block:
        if
#ifdef EMPTYSIGNAL
        :: d_step { BUSY(word, me) -> writeSig = true; holds[me] = false; if :: me == 0 -> stoppable = false :: else fi } -> goto blockBusy
#else
        :: d_step { BUSY(word, me) -> readSig = true; holds[me] = false; if :: me == 0 -> stoppable = false :: else fi } -> goto blockBusy
#endif
        :: d_step { !BUSY(word, me) -> word = WORD(WRITING, me) }
        fi;
        /* A writer that ended before its message was read may have left its first unit there: it goes
           first, so that a first unit a reader sees is always the one stored last by the writer the
           claim word names. */
Write_clear_first_unit:
        d_step { bufFirst = false };
Write_copy_rest:
        d_step {
            CHECK_BOUND(!UNREAD); /* P1 */
            bufText = me + 1; bufWhole = (copying == 0); copying = copying | BIT(me)
        };
Write_copy_control_block:
        d_step { blockText = me + 1 };
Write_open_claim_word:
        d_step { if :: word == WORD(WRITING, me) -> word = WORD(OPENED, me) :: else fi };
#endif
Write_copy_first_unit:
        d_step {
            bufWhole = bufWhole && (copying == BIT(me)) && bufText == me + 1;
            copying = copying & ~BIT(me); bufFirst = true; bufFirstBy = me; bufUnread = true
        };
Write_SetEvent_write:
        if
        :: d_step { writeSig = true; holds[me] = false; waiting[me] = true }
        :: d_step { MAY_FAIL_SET -> setFailures++; holds[me] = false; waiting[me] = true } /* the token is lost: restored */
        fi;
        /* The write event is let go before the answer is waited for: the answer comes through the
           reader's objects. The buffer is kept, so that a writer whose answer does not come can always
           take its text out; the read event too: the answer may bring the turn, which the writer passes
           on there (had it gone with its last holder, a new reader would issue a second signal beside
           it). */
Write_ReleaseChannel_write_event:
        d_step { CloseWrite(me) };
        /* The answer: a set of the answer event, after which the answer word says whether it is this
           writer's (a set for another writer costs another look). */
waitAnswer:
        skip;
Write_WaitForSingleObject_answer:
        if
        :: d_step { ansSig -> ansSig = false }
        :: d_step { !ansSig -> takeBacks = true } -> goto answerTimeout
        fi;
Write_read_answer_word:
        d_step {
            if
            :: ANSWERED_CLAIMED(me) -> heard = CLAIMED
            :: ANSWERED_DECLINED(me) -> heard = DECLINED
            :: else -> heard = NOANSWER
            fi
        };
        if
        :: heard == CLAIMED -> heard = NOANSWER; goto keptByReader
        :: heard == DECLINED -> heard = NOANSWER; goto handOffGaveUp
        :: else -> goto waitAnswer
        fi;

answerTimeout:
        skip;
        /* No answer in time: the writer records its event itself (a reader that keeps it after all
           records it under the same id). Its text comes out of the buffer first, if it is still there,
           so that it can never be read as a text of the first rules (under another id) once the block
           is let go. */
AnswerTimeout_empty_own_message:
        d_step { if :: bufFirst && bufFirstBy == me && bufText == me + 1 -> bufFirst = false; bufUnread = false :: else fi };
AnswerTimeout_let_go_block:
        d_step { if :: word == WORD(OPENED, me) -> word = FREE :: else fi };
AnswerTimeout_read_answer_word:
        if
        :: d_step { ANSWERED_CLAIMED(me) } -> goto keptByReader
        :: d_step { !ANSWERED_CLAIMED(me) } -> goto handOffGaveUp
        fi;

        /* Beside a reader that does not answer (the first rules') the turn coming back is the answer:
           such a reader frees the buffer once it has taken the message. But a reader of ours that died
           holding the election mutex (abandoned: a reader of the first rules never owns it) may have
           restored the turn before it died, while this writer held its own, and a signal coming back
           would then prove nothing: the writer owns the mutex now, and serves, with the turn in hand.
           A mutex a reader of ours owns while it does not answer yet (its set-up under way) leaves the
           writer unable to tell how it would be answered. */
noAnswerWrite:
        skip;
#ifndef TRUSTTURN
NoAnswer_WaitForSingleObject_mutex_0:
        if
        :: d_step { mutexOwner == NOBODY && mutexAbandoned && SERVES(me) ->
                    mutexOwner = me; mutexAbandoned = false; cleanOwner[me] = false; serve = true } -> goto readerGone
        :: d_step { mutexOwner != NOBODY || (mutexAbandoned && !SERVES(me)) } -> goto cannotTell
        :: d_step { mutexOwner == NOBODY && !mutexAbandoned } /* the first rules' reader: made without an owner */
        fi;
#endif
NoAnswer_copy_rest:
        d_step {
            CHECK_BOUND(!UNREAD); /* P1 */
            bufText = me + 1; bufWhole = (copying == 0); copying = copying | BIT(me)
        };
NoAnswer_copy_first_unit:
        d_step {
            bufWhole = bufWhole && (copying == BIT(me)) && bufText == me + 1;
            copying = copying & ~BIT(me); bufFirst = true; bufFirstBy = me; bufUnread = true
        };
NoAnswer_SetEvent_write:
        if
        :: d_step { writeSig = true; holds[me] = false }
        :: d_step { MAY_FAIL_SET -> setFailures++; holds[me] = false } /* the token is lost: restored */
#ifndef UNSIGNALLED
            ;
            /* No reader was told of the message, so none took it: a signal that comes back (one the
               reader restored) is no answer. Its text comes out of the buffer if it is still there,
               and its writer records it. */
NoAnswer_take_back_unsignalled:
            d_step {
                if :: bufFirst && bufText == me + 1 && bufFirstBy == me -> bufFirst = false; bufUnread = false
                   :: else fi
            };
            goto handOffGaveUp
#endif
        fi;
NoAnswer_WaitForSingleObject_read:
        if
        :: d_step { readSig -> readSig = false; holds[me] = true } ->
NoAnswer_SetEvent_read_passed_on:
            d_step { readSig = true; holds[me] = false };
            goto handedOver
        :: d_step { !readSig }
        fi;
        /* A message that still waits is taken back when it is this writer's own text; another writer's
           is left as it was. The turn goes on: with another writer's message through the write event,
           with none through the read event (EMPTYSIGNAL: the write event, a signal with no message of
           its own, for which a reader of the first rules reads whatever is written next as well). */
NoAnswer_WaitForSingleObject_write_0:
        d_step { if :: writeSig -> writeSig = false; holds[me] = true; takenBack = true :: else fi };
NoAnswer_compare_text:
        d_step {
            mine = takenBack && bufFirst && bufText == me + 1 && bufFirstBy == me;
            if :: mine -> bufFirst = false; bufUnread = false; takeBacks = true :: else fi
        };
        if
        :: takenBack ->
NoAnswer_SetEvent_passed_on:
#ifdef EMPTYSIGNAL
            d_step { writeSig = true; holds[me] = false; takenBack = false }
#else
            d_step { if :: mine -> readSig = true :: else -> writeSig = true fi; holds[me] = false; takenBack = false }
#endif
        :: else
        fi;
        if
        :: mine -> mine = false; goto handOffGaveUp
        :: else -> goto handedOver /* taken: its reader's */
        fi;

#ifndef UNBOUND
blockBusy:
        skip;
        /* "another writer of this version is writing": the turn went on untouched. */
        goto handOffNotWritten;
#endif
cannotTell:
        skip;
        /* Whether and how it would hear is unknown: it writes no message, and passes the turn on as an
           empty one (the first unit 0, the write event set), so that nothing left in the buffer is
           read again, and so that the reader sees the turn come by. Put back in the read event
           (TURNBACK), the turn could pass through writers without any reaching the reader: it would
           find it gone at two silent reads while a writer holds it, and issue a second one (P1). */
#ifdef TURNBACK
CannotTell_pass_turn_back:
        d_step { readSig = true; holds[me] = false; takeBacks = true };
#else
CannotTell_empty_message:
        d_step { bufFirst = false; bufUnread = false; writeSig = true; holds[me] = false };
#endif
        goto handOffNotWritten;

#ifndef TRUSTTURN
readerGone:
        skip;
        /* "the reader that held the election mutex has gone": the turn in hand goes with it to the
           instance's reader, whose first signal it is. */
        d_step { LeaveAnswer(me); if :: me == 0 -> stoppable = false :: else fi };
        ReleaseChannel(me);
        goto roleEnd;
#endif

keptByReader:
        skip;
        /* A claimed answer carries the turn, addressed to this writer: taken and passed on, unless it
           was taken already or addressed to another since. */
Write_take_turn_addressed:
        d_step { if :: waiting[me] && turnFor == me + 1 -> turnFor = 0; holds[me] = true :: else fi };
        if
        :: holds[me] ->
Write_SetEvent_read_passed_on:
            d_step { readSig = true; holds[me] = false; if :: me == 0 -> stoppable = false :: else fi }
        :: else
        fi;
        d_step { LeaveAnswer(me) };

handedOver:
Write_ReleaseChannel:
        ReleaseChannel(me);
wWinMain_CloseHandle_mutex:
        d_step { CloseMutex(me); endedZero[me] = true };
        goto done;

handOffNotSetUp:
handOffNotWritten:
handOffGaveUp:
        skip;
        d_step { LeaveAnswer(me); if :: me == 0 -> stoppable = false :: else fi };
        ReleaseChannel(me);
        /* Only the mutex's owner reads the channel; a fall-back that cannot own it records its own
           event without serving. */
Fallback_WaitForSingleObject_mutex_0:
        if
        :: d_step { mutexOwner == NOBODY && NAMED(me) && SERVES(me) -> mutexOwner = me; cleanOwner[me] = !mutexAbandoned;
                    mutexAbandoned = false; serve = true } -> goto roleEnd
        :: d_step { mutexOwner != NOBODY || !NAMED(me) || !SERVES(me) }
        fi;
recordOwn:
        skip;
SendOneCommandLine_own:
        if
        :: d_step { Record(me) }
        /* Its line cannot be written (a full disk, a file-size limit): the copy it kept stays in its
           own spool, for a later master's take-over. */
        :: d_step { MAY_FAIL_KEEP -> keepFailures++; ownKept[me] = true }
        fi;
wWinMain_CloseHandle_mutex_after_own:
        d_step {
            if :: NAMED(me) -> CloseMutex(me) :: else fi;
            /* its spool, with what it keeps pending, is a gone process's from now on */
            if :: ownKept[me] -> orphan[me]++; ownKept[me] = false :: else fi;
            endedZero[me] = true
        };
done:
        skip;
        d_step { finished++; gone = gone | BIT(me) };
roleEnd:
        skip
    } unless {
        d_step { crashTarget == me && ALIVE(me) -> Crash(me); crashed = true }
    };
    /* The instance goes on as the reader (ProcessMessageFromNewInstance), unless it crashed. Then
       the locals are cleared, as the reader's are. */
    d_step {
        if
        :: serve && !crashed -> role[me] = READER
        :: else -> role[me] = NO_ROLE; cleanOwner[me] = false
        fi;
        created = false; acking = false; takenBack = false; mine = false; heard = 0;
        serve = false; crashed = false
    }
}

/* The election: whoever makes the name owns the mutex and reads the channel; any other hands over. */
proctype Instance(byte me) {
    bool elected;
    bool crashed;
    {
        skip;
IsProcessStateRunning_CreateMutexW:
        if
#ifdef REFUSE
        :: d_step { refusals < 1 -> refusals++ } /* "Mutex Not Created.  Error: %d" */
#endif
        :: d_step {
               elected = (mutexHolders == 0) && SERVES(me);
               mutexHolders = mutexHolders | BIT(me);
               /* CreateMutexW(.., TRUE, ..): whoever makes the name owns it. */
               if :: elected -> mutexOwner = me; mutexAbandoned = false :: else fi
           }
        fi;
    } unless {
        d_step { crashTarget == me && ALIVE(me) -> Crash(me); crashed = true }
    };
    d_step {
        if
        :: crashed
        :: !crashed && elected -> cleanOwner[me] = true; role[me] = READER
        :: !crashed && !elected -> role[me] = WRITER
        fi;
        elected = false; crashed = false
    }
}

/* P2, P5: once every instance has ended, each event that an instance ended with is recorded, or
   kept where a later take-over finds it; none has two lines. */
active proctype Outcome() {
    byte i;
    finished + crashes == N && senders == 0;
    for (i : 0 .. N - 1) {
        /* a later take-over, with the channel gone, sends an orphan under its id */
#ifdef NOIDEMPOTENT
        CHECK(lines[i] + ((orphan[i] > 0) -> 1 : 0) <= 1); /* P2 */
#else
        CHECK(lines[i] + ((orphan[i] > 0 && !ownLine[i]) -> 1 : 0) <= 1); /* P2 */
#endif
        CHECK(!endedZero[i] || lines[i] + orphan[i] > 0);                 /* P5 */
        /* without a crash, recorded once, or (a writer's own line that could not be written) kept */
        CHECK(crashes > 0 || lines[i] == 1 || (keepFailures > 0 && lines[i] == 0 && orphan[i] > 0))
    }
}

init {
    atomic {
#ifdef HOLDER
        run Holder();
#endif
#ifdef PARTS
        run PartsInstance(0);
        run PartsInstance(1);
        run PartsInstance(2)
#else
        run Instance(0); run Writer(0); run Reader(0);
        run Instance(1); run Writer(1); run Reader(1);
#ifdef PEER
#ifdef PEER3
        run Instance(2); run Writer(2); run Reader(2);
        run PartsInstance(3)
#else
        run PartsInstance(2)
#endif
#else
        run Instance(2); run Writer(2); run Reader(2)
#endif
#endif
    }
}
