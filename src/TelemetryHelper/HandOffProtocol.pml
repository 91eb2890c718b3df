/*
 * The hand-off between instances of the telemetry helper, as a Promela model for SPIN.
 * scripts/verify-hand-off checks it; docs/HAND_OFF.md explains the rules and what was found.
 *
 * Modelled at the code's granularity, each step labelled with the function and the call it stands
 * for: the election (Master::IsProcessStateRunning), the channel's set-up in both roles
 * (ZSharedMemory::EventInitialize, SharedMemInitialize, ReleaseChannel), ZSharedMemory::Write (the
 * copy of the text, its control block and, last, its first unit; the wait for the acknowledgement
 * and what a writer does when none comes), the reader's side of a message (ZSharedMemory::Read:
 * copy; Master: keep, claim, acknowledge, queue; ZSharedMemory::FreeBuffer: empty, free), the
 * reader's service loop with its first free-buffer signal, its silent reads, the restoring of a
 * lost signal and its end (Master::ProcessMessageFromNewInstance), the take-over of what gone
 * processes left in their spools (SenderState::TakeOverAndSend, Spool::TakeOver), and the
 * fall-backs of a hand-off that fails (Master::SendMessageToExistingInstance).
 *
 * The kernel as the program sees it: a named object lives while some process holds a handle on it
 * and is made anew by the next create (events non-signalled, mapping zeroed); events are auto-reset
 * (a wait takes the signal, setting a signalled event leaves one); the election mutex can be owned,
 * and an owner that ends without releasing it abandons it (the program closes an owned handle only
 * by ending, so Windows, where a thread's end abandons, and the Linux layer, where the last close
 * does, agree). A wait with a time-out may run out at any moment at which its object is not
 * signalled. An instance may crash (vanish with all its handles) at any step: the Crasher picks one,
 * at any moment, up to MAXCRASH. The buffer's claim word changes by compare-and-swap only.
 *
 * Spools are ghosts: sent[i] counts the event lines written for instance i's event (a command line
 * queued by a live reader counts as written: its sender writes it, and the spool covers a kill
 * before that, which is checked elsewhere); keptBy[r] is the event a reader kept and has not
 * claimed yet, ownKept[w] the own event a writer kept while deciding; a crash turns either into an
 * orphan, a pending copy in a dead spool, which a take-over sends or, by its id, skips.
 *
 * No step of the hand-off waits for anything but the channel's objects: a spool's files are locked
 * without waiting (no folder lock), the take-over runs beside the reads, on the sender thread (here:
 * at any moment of the reader's serving, before it may stop), and the events file's lock is tried
 * for a bounded time by the sender alone. So the model's waits are the program's waits.
 *
 * The free-buffer signal, "the turn", is a token: it is in the read event, in the write event (a
 * message waits), or in the hand of one process. TOKENS counts them.
 *
 * Properties, each an assertion:
 *  P1  never two tokens at once (OneToken); never a message written over one nobody read whose writer
 *      lives (Write);
 *  P2  an event is never recorded twice (Record, and Outcome for the orphans);
 *  P3  when no token existed at the end of two consecutive silent reads of the reader, it puts one
 *      back at once: the signal is missing for at most one read window after the reader saw it gone;
 *  P4  a reader stops holding the token, and, with no crash, at the first silent read after its last
 *      message unless work was still queued or a writer took its message back (a reader that
 *      missed a message for a whole window: the writer's wait for the acknowledgement ran out);
 *  P5  an instance that ended (with 0) has its event recorded or kept, whoever crashed (Outcome);
 *  P6  what is recorded out of the buffer is one writer's whole text (Record).
 * No run may end with a process blocked (SPIN's invalid end states).
 *
 * The assumption P1 and P3 need, the bound: a live process passes the token on within a read
 * window of taking it (a writer copies at most 64 KiB between taking it and signalling its message,
 * a reader copies and keeps one message, a writer that takes its own message back frees the buffer
 * at once). Modelled by not letting a read run out while a live process holds the token. NOBOUND
 * drops it: a process stopped with the token (a debugger) cannot be told from a dead one.
 *
 * Variants (cpp macros): TODAY, the rules before the acknowledgement (a writer ends once its message
 * is in the buffer; the first unit is copied first; a restore takes a message left unread): fails
 * P5. PARTS: every instance follows the rules as first written (PartsInstance: no owner, a first
 * signal at every serve, every fall-back serves, the buffer never emptied, nothing restored): fails.
 * PEER puts one such instance beside two of ours. HOLDER adds a process that holds the election
 * name without serving. REFUSE refuses one instance's election name, LONG finds one command line
 * too long for the buffer, SETUPFAIL fails one reader's channel set-up, NOKEEP makes one reader's
 * keep of a message fail (no usable spool) or its open of the writer's acknowledgement event fail:
 * it declines the message, unclaimed, and its writer records it itself; or one writer's open of the
 * reader's marker or its make of its own event fail: it passes the turn on as an empty message and
 * falls back. CLAIMUNKEPT, with NOKEEP,
 * is the reader before that: it claimed and acknowledged such a message all the same: fails P5.
 */

#ifndef MAXCRASH
#define MAXCRASH 1
#endif

#define N 3
#define NOBODY 255
#define BIT(p) (1 << (p))
#define OPEN(i) ((i) + 1)    /* the claim word of instance i's message, nobody claimed it yet */
#define CLAIMED(i) ((i) + 5) /* ... a reader claimed it */
#define WITHDRAWN(i) ((i) + 9) /* ... its writer withdrew it: there is no message */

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
byte markerHolders; /* "Zrv.Org.Telem.ZSMem.Acknowledging": held by readers that acknowledge */
bool bufFirst;      /* the buffer's first unit is not 0: a message is there */
byte bufText;       /* whose text the units behind the first are: 0 or i + 1 */
bool bufWhole;      /* ... and they are that writer's whole text, nothing else run into it */
byte copying;       /* writers in the middle of a copy */
byte bufClaim;      /* the claim word: 0 (a writer that waits for no acknowledgement), OPEN(i),
                       CLAIMED(i) or WITHDRAWN(i) */
bool bufUnread;     /* P1: the buffer holds a message that no reader has copied out */
bool ackExists[N];  /* "Zrv.Org.Telem.ZSMem.Ack.<ticket>" of writer i */
bool ackSig[N];

bool holds[N];     /* the instance holds the token in its hand */
byte sent[N];      /* event lines written for each instance's event */
byte orphan[N];    /* pending copies of each event in spools of processes that are gone */
byte keptBy[N];    /* reader r: the event (+1) it kept and has not claimed yet */
bool ownKept[N];   /* writer i: its own event kept in its own spool while it decides */
bool endedZero[N]; /* the instance ended, with 0 */
byte crashes;
bool takeBacks;            /* P4: a writer took its unread message back (its acknowledgement ran out) */
byte crashTarget = NOBODY; /* the instance that crashes at its next step */
byte finished;             /* instances that ran to their end */
byte refusals;             /* REFUSE: election names refused so far */
byte longLines;            /* LONG: command lines found too long so far */
byte setupFailures;        /* SETUPFAIL: readers' set-ups failed so far */
byte keepFailures;         /* NOKEEP: readers' keeps (or opens of an acknowledgement event) failed so far */

#define HELD (holds[0] + holds[1] + holds[2])
#define TOKENS (readSig + writeSig + HELD)
#ifdef NOBOUND
#define BOUND_HOLDS_BACK(r) false
#else
#define BOUND_HOLDS_BACK(r) (HELD > 0)
#endif
#ifdef SETUPFAIL
#define MAYBE_FAIL_SET_UP if :: d_step { setupFailures < 1 -> setupFailures++ } -> goto setUpFailed :: skip fi
#else
#define MAYBE_FAIL_SET_UP skip
#endif
/* A live spool holds event i pending: a reader that kept it, or its writer deciding. */
/* Beside an instance that follows the first rules (PEER) only what must hold there is checked:
   nobody blocked for good, no torn text of an acknowledging writer recorded (docs/HAND_OFF.md). */
#ifdef PEER
#define CHECK(p) skip
#else
#define CHECK(p) assert(p)
#endif
#define ORPHANS (orphan[0] + orphan[1] + orphan[2])
#define LIVE_KEPT(i) (ownKept[i] || keptBy[0] == (i) + 1 || keptBy[1] == (i) + 1 || keptBy[2] == (i) + 1)

/* The instances run the same code from the same start, so every run in which one of them crashes
   has a twin, its ids swapped, in which instance 0 does: only instance 0 is made to crash. */
active proctype Crasher() {
    if
    :: MAXCRASH > 0 -> crashTarget = 0
    :: skip
    fi
}

/* P1 */
active proctype OneToken() {
end_watching:
    atomic { !(TOKENS <= 1) -> CHECK(false) }
}

/* An event line for instance i's event. */
inline Record(i) {
    sent[i]++;
    CHECK(sent[i] <= 1) /* P2 */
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
    if :: mapHolders == 0 -> bufFirst = false; bufText = 0; bufWhole = false; bufClaim = 0; bufUnread = false :: else fi
}

/* ZSharedMemory::ReleaseChannel: the view and the mapping, the write event, the read event (and a
   reader's marker). */
inline ReleaseChannel(me) {
    d_step { CloseMap(me) };
    d_step { CloseWrite(me) };
    d_step { CloseRead(me); markerHolders = markerHolders & ~BIT(me) }
}

/* A process that holds the election name for a while and never serves. */
proctype Holder() {
Holder_CreateMutexW:
    d_step { mutexHolders = mutexHolders | BIT(3) };
Holder_CloseHandle:
    d_step { CloseMutex(3) }
}

#if defined(PARTS) || defined(PEER)
/* An instance that follows the rules as first written: the name is made without ownership; the
   reader issues a first signal at every serve, never empties the buffer, restores nothing and
   stops at its first silent read with nothing queued; every failed hand-off serves; the writer
   copies front to back (first unit first) and ends once its message is signalled. */
proctype PartsInstance(byte me) {
    bool created;
    bool elected;
    byte tText;
    {
        skip;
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
            CHECK(!bufUnread); /* P1 */
            bufFirst = true; bufText = me + 1; bufWhole = false; bufClaim = 0; bufUnread = true;
            copying = copying | BIT(me)
        };
PartsWrite_copy_terminator:
        d_step { bufWhole = (copying == BIT(me)); copying = copying & ~BIT(me) };
PartsWrite_SetEvent_write:
        d_step { writeSig = true; holds[me] = false };
PartsWrite_ReleaseChannel:
        ReleaseChannel(me);
        d_step { CloseMutex(me); endedZero[me] = true };
        goto partsDone;
partsNotSetUp:
partsNotWritten:
        skip;
        ReleaseChannel(me);
partsServe:
        skip;
PartsInitialize:
        d_step { writeHolders = writeHolders | BIT(me); readHolders = readHolders | BIT(me); mapHolders = mapHolders | BIT(me) };
PartsPush_own_command_line:
        d_step { Record(me) };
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
            if :: bufFirst && tText != 0 -> CHECK(bufWhole && copying == 0); /* P6 */ Record(tText - 1) :: else fi;
            bufUnread = false
        };
PartsRead_SetEvent_read:
        d_step { readSig = true; holds[me] = false };
        goto partsServing;
partsStop:
        skip;
        d_step { CloseMutex(me) };
        ReleaseChannel(me);
        d_step { endedZero[me] = true };
partsDone:
        skip;
        d_step { finished++ }
    } unless {
        d_step {
            crashTarget == me ->
            crashTarget = NOBODY; crashes++; holds[me] = false;
            CloseMutex(me); CloseMap(me); CloseWrite(me); CloseRead(me)
        }
    }
}
#endif

proctype Instance(byte me) {
    bool created;       /* the last create made its object anew */
    bool named;         /* holds a handle on the election mutex */
    bool elected;       /* made the election mutex anew */
    bool ownedCleanly;  /* owns the mutex, and no owner before it left a token in circulation */
    bool createdRead;   /* this reader's set-up made the read event anew */
    bool leftMessage;   /* the reader's set-up takes a message that an abnormal end left waiting */
    bool acking;        /* writer: a reader that acknowledges serves (its marker exists) */
    bool takenBack;     /* writer: it took its unread message back (the write event) */
    bool withdrawn;     /* writer: its claim word was still open and it withdrew it */
    bool claimedSeen;   /* writer: a reader claimed its message */
    bool tFirst;        /* reader: what its copy found: a message */
    byte tText;         /* ... whose text */
    bool tWhole;        /* ... whole, as far as the reader can tell */
    bool tReallyWhole;  /* ... one writer's whole text in fact (P6) */
    byte tClaim;        /* ... under which claim word */
    bool claimed;       /* reader: its claim of the message it kept held */
    byte unkept;        /* reader: the event (+1) it copied and could not keep (NOKEEP) */
    byte inMemory;      /* reader: ... which it claimed all the same: queued, kept nowhere */
    bool tookOver;      /* reader: its sender has taken over what gone processes left */
    byte orphanId;      /* reader: the take-over's current id */
    bool probed;        /* the look at the read event after a silent read took the token */
    bool absentBefore;  /* the previous read was silent and found the token gone */
    bool lostBefore;    /* P3: no token existed at the end of the previous silent read */
    bool lostNow;       /* P3: ... nor at the end of this one */
    bool restored;      /* P3: this silent read put a lost token back */
    bool queueBusy;     /* P4: since the last message a silent read found work queued */
    byte silentReads;   /* P4: silent reads since the last message, counted up to 2 */

    {
        skip;
IsProcessStateRunning_CreateMutexW:
        if
#ifdef REFUSE
        :: d_step { refusals < 1 -> refusals++ } /* "Mutex Not Created.  Error: %d" */
#endif
        :: d_step {
               elected = (mutexHolders == 0);
               mutexHolders = mutexHolders | BIT(me);
               named = true;
               /* CreateMutexW(.., TRUE, ..): whoever makes the name owns it. */
               if :: elected -> mutexOwner = me; mutexAbandoned = false; ownedCleanly = true :: else fi
           }
        fi;
        if
        :: elected -> elected = false; goto ProcessMessageFromNewInstance
        :: else
        fi;

SendMessageToExistingInstance:
        /* Without a handle on the election name an instance takes no part in the hand-off: a writer
           that holds no name could carry a token across a new election. */
        if :: !named -> goto SendOneCommandLine_own :: else fi;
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
#ifndef TODAY
        /* Whether the reader whose turn this is acknowledges: asked with the turn in hand, so that
           a reader that acknowledged but has gone meanwhile is not waited for. */
Write_OpenEventW_marker:
        d_step { acking = (markerHolders != 0) };
#ifdef NOKEEP
        /* The marker's open fails (for any reason but its absence), or the writer's own event cannot
           be made: whether and how it would hear is unknown, so it writes no message and falls back.
           The turn goes on through the reader, as an empty message: passed straight back to the read
           event, two such writers in a row could make the reader's two silent reads find it gone
           while it was only in their hands, and the reader would issue a second one (P1). */
Write_OpenEventW_marker_or_CreateEventW_ack_fails:
        if
        :: d_step { keepFailures < 1 -> keepFailures++; bufFirst = false; bufClaim = 0; writeSig = true; holds[me] = false } -> goto handOffNotWritten
        :: skip
        fi;
#endif
Write_CreateEventW_ack:
        d_step { if :: acking -> ackExists[me] = true :: else fi };
#endif
#ifdef TODAY
        /* The text front to back: the first unit goes first, the terminator last. */
Write_copy_first_units:
        d_step {
            CHECK(!bufUnread); /* P1 */
            bufFirst = true; bufText = me + 1; bufWhole = false; bufClaim = 0; bufUnread = true;
            copying = copying | BIT(me)
        };
Write_copy_terminator:
        d_step { bufWhole = (copying == BIT(me)); copying = copying & ~BIT(me) };
#else
        /* Everything but the first unit, then the control block, then the first unit: a writer that
           ends half-way leaves no message. */
Write_copy_rest:
        d_step {
            CHECK(!bufUnread); /* P1 */
            bufText = me + 1; bufWhole = (copying == 0); copying = copying | BIT(me)
        };
Write_copy_control_block:
        d_step { bufClaim = OPEN(me) };
Write_copy_first_unit:
        d_step {
            bufWhole = bufWhole && (copying == BIT(me)) && bufText == me + 1;
            copying = copying & ~BIT(me); bufFirst = true; bufUnread = true
        };
#endif
Write_SetEvent_write:
        d_step { writeSig = true; holds[me] = false };
#ifdef TODAY
        goto handedOver; /* a writer ends once its message is signalled */
#endif
        if
        :: acking ->
Write_WaitForSingleObject_ack:
            if
            :: d_step { ackSig[me] -> ackSig[me] = false } -> goto handedOver
            :: d_step { !ackSig[me] }
            fi;
            /* No acknowledgement in time. The own event is kept first, so that a take-over that
               meets a copy of it in a dead reader's spool finds it here. */
AckTimeout_keep_own:
            d_step { ownKept[me] = true };
AckTimeout_withdraw_claim:
            d_step {
                if
                :: bufClaim == OPEN(me) -> bufClaim = WITHDRAWN(me); withdrawn = true; bufUnread = false
                :: else -> claimedSeen = (bufClaim == CLAIMED(me))
                fi
            };
            if
            :: withdrawn -> goto handOffGaveUp /* unclaimed: no reader will record it now */
            :: !withdrawn && claimedSeen -> goto keptByReader
            :: else
            fi
        :: !acking ->
            /* A reader that does not acknowledge frees the buffer once it has taken the message:
               the turn coming back means taken. */
NoAck_WaitForSingleObject_read:
            if
            :: d_step { readSig -> readSig = false; holds[me] = true } ->
NoAck_SetEvent_read_passed_on:
                d_step { readSig = true; holds[me] = false };
                goto handedOver
            :: d_step { !readSig }
            fi;
NoAck_keep_own:
            d_step { ownKept[me] = true };
            /* A message that still waits is taken back when the waiting one is this writer's (its
               claim word is the buffer's); another writer's is left as it was. */
NoAck_WaitForSingleObject_write_0:
            d_step { if :: writeSig -> writeSig = false; holds[me] = true; takenBack = true :: else fi };
NoAck_withdraw_claim:
            d_step {
                if
                :: takenBack && bufClaim == OPEN(me) -> bufClaim = WITHDRAWN(me); withdrawn = true; bufUnread = false
                :: else -> claimedSeen = (bufClaim == CLAIMED(me))
                fi
            };
            if
            :: takenBack ->
NoAck_SetEvent_write_passed_on:
                d_step { writeSig = true; holds[me] = false; takenBack = false; takeBacks = takeBacks || withdrawn }
            :: else
            fi;
            if
            :: withdrawn -> goto handOffGaveUp
            :: !withdrawn && (claimedSeen || bufClaim == OPEN(me)) -> goto keptByReader /* taken: its reader's */
            :: else
            fi
        fi;
        /* Claimed, acknowledged and emptied just now; or taken by a reader that does not
           acknowledge; or overwritten by a writer that held a turn past the bound. */
AckTimeout_WaitForSingleObject_ack_0:
        if
        :: d_step { ackSig[me] -> ackSig[me] = false } -> goto keptByReader
        :: d_step { !ackSig[me] && acking } -> goto handOffGaveUp
        :: d_step { !ackSig[me] && !acking } -> goto keptByReader /* taken, as before */
        fi;
keptByReader:
        skip;
Write_settle_own:
        d_step { ownKept[me] = false };

handedOver:
Write_ReleaseChannel:
        ReleaseChannel(me);
wWinMain_CloseHandle_mutex:
        d_step { CloseMutex(me); named = false; ackExists[me] = false; ackSig[me] = false; endedZero[me] = true };
        goto done;

handOffNotSetUp:
        skip;
        ReleaseChannel(me);
        goto fallBack;
handOffNotWritten:
        skip;
        ReleaseChannel(me);
        d_step { ackExists[me] = false };
        goto fallBack;
handOffGaveUp:
        skip;
        ReleaseChannel(me);
        d_step { ackExists[me] = false; ackSig[me] = false };
fallBack:
        skip;
        d_step { acking = false; takenBack = false; withdrawn = false; claimedSeen = false };
        /* Only the mutex's owner reads the channel; a fall-back that cannot own it records its own
           event without serving. */
Fallback_WaitForSingleObject_mutex_0:
        if
        :: d_step { mutexOwner == NOBODY -> mutexOwner = me; ownedCleanly = !mutexAbandoned; mutexAbandoned = false }
           -> goto ProcessMessageFromNewInstance
        :: d_step { mutexOwner != NOBODY }
        fi;
SendOneCommandLine_own:
        skip;
        d_step { Record(me); ownKept[me] = false };
wWinMain_CloseHandle_mutex_after_own:
        d_step { if :: named -> CloseMutex(me); named = false :: else fi; endedZero[me] = true };
        goto done;

ProcessMessageFromNewInstance:
        skip;
        d_step { acking = false; takenBack = false; withdrawn = false; claimedSeen = false };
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
Initialize_CreateEventW_marker:
        d_step { markerHolders = markerHolders | BIT(me) };
#endif
        /* Kept before the sender starts its take-over, queued after. */
Push_own_command_line:
        d_step { Record(me); ownKept[me] = false };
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
        if
        :: !tookOver && ORPHANS > 0 -> goto TakeOver /* nothing to take over: nothing to model */
        :: skip
        fi;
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
Read_copy:
        d_step {
            tFirst = bufFirst; tText = bufText; tClaim = bufClaim; tReallyWhole = bufWhole && copying == 0;
            /* the checksum of the control block tells a text that is not one writer's whole one */
            tWhole = tFirst && tText != 0 && bufWhole && copying == 0 && (tClaim == 0 || tClaim == OPEN(tText - 1));
#ifdef TODAY
            tWhole = tFirst && tText != 0; /* no checksum: whatever is there */
#endif
            bufUnread = false
        };
Master_keep:
        d_step {
            if
            :: tWhole && tClaim == 0 -> CHECK(tReallyWhole); /* P6 (a writer without a checksum) */ Record(tText - 1)
            :: tWhole && tClaim != 0 -> assert(tReallyWhole); /* P6 */ keptBy[me] = tText
            :: else
            fi
        };
#ifdef NOKEEP
Master_keep_or_OpenEventW_ack_fails:
        if
        :: d_step { keptBy[me] != 0 && keepFailures < 1 -> keepFailures++; unkept = keptBy[me]; keptBy[me] = 0 }
        :: skip
        fi;
#endif
        /* The writer's acknowledgement event is opened before the claim. A message that could not be
           be kept, or whose writer's event exists but cannot be opened, is declined: not claimed, so
           its writer, whose wait then runs out, records it itself. One whose writer has no such event
           (it takes the turn coming back as the answer) is claimed all the same: declined, it would
           be lost. */
Master_OpenEventW_ack:
        d_step {
            if
#ifndef CLAIMUNKEPT
            :: unkept != 0 && ackExists[unkept - 1] -> unkept = 0
#endif
            :: else
            fi
        };
Master_claim:
        d_step {
            if
            :: keptBy[me] != 0 && bufClaim == OPEN(keptBy[me] - 1) -> bufClaim = CLAIMED(keptBy[me] - 1); claimed = true
            :: keptBy[me] != 0 && bufClaim != OPEN(keptBy[me] - 1) -> keptBy[me] = 0 /* withdrawn: settled, not sent */
            :: unkept != 0 && bufClaim == OPEN(unkept - 1) -> bufClaim = CLAIMED(unkept - 1); claimed = true; inMemory = unkept; unkept = 0
            :: unkept != 0 && bufClaim != OPEN(unkept - 1) -> unkept = 0
            :: else
            fi
        };
        /* Acknowledged before it is queued: the writer's wait is the hand-off's cost, the sender's
           wake-up is not. A kill in between leaves the kept copy to the next master, as a kill
           before the claim's queueing always did. */
Master_acknowledge_SetEvent:
        d_step { if :: claimed && ackExists[tText - 1] -> ackSig[tText - 1] = true :: else fi };
Master_queue:
        d_step {
            if
            :: claimed && keptBy[me] != 0 -> Record(keptBy[me] - 1); keptBy[me] = 0
            :: claimed && inMemory != 0 -> Record(inMemory - 1); inMemory = 0
            :: else
            fi;
            claimed = false
        };
FreeBuffer_empty:
        d_step { bufFirst = false; bufClaim = 0; tFirst = false; tText = 0; tClaim = 0; tWhole = false };
        if
        :: leftMessage -> leftMessage = false; goto FirstSignal
        :: else
        fi;
FreeBuffer_SetEvent_read:
        d_step { readSig = true; holds[me] = false };
        d_step {
            absentBefore = false;
            lostBefore = false;
            silentReads = 0;
            queueBusy = false
        };
        goto serving;

        /* The sender's first work, beside the reads: the copies that gone processes left pending.
           Each id once: a copy whose writer still waits (its claim word open) is claimed here; one
           that a reader claimed is sent; any other is skipped when the event stands elsewhere (a
           line, or a live process's spool), else sent. */
TakeOver:
        orphanId = 0;
        do
        :: orphanId < N && orphan[orphanId] == 0 -> orphanId++
        :: orphanId < N && orphan[orphanId] != 0 ->
TakeOver_claim:
            if
            :: d_step { bufClaim == OPEN(orphanId) -> bufClaim = CLAIMED(orphanId);
                        if :: ackExists[orphanId] -> ackSig[orphanId] = true :: else fi;
                        Record(orphanId); orphan[orphanId] = 0 }
            :: d_step { bufClaim == CLAIMED(orphanId) -> Record(orphanId); orphan[orphanId] = 0 }
            :: d_step { bufClaim != OPEN(orphanId) && bufClaim != CLAIMED(orphanId) } ->
TakeOver_look_up_ids:
                d_step {
                    if :: sent[orphanId] == 0 && !LIVE_KEPT(orphanId) -> Record(orphanId) :: else fi;
                    orphan[orphanId] = 0
                }
            fi;
            orphanId++
        :: orphanId == N -> break
        od;
        tookOver = true;
        goto serving;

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
            :: tookOver || ORPHANS == 0 -> goto stop /* the queue is empty: the token taken is withdrawn */
            :: skip ->
SilentRead_queue_not_empty_SetEvent_read:
                d_step { readSig = true; holds[me] = false; queueBusy = true; absentBefore = false }
            fi
        :: !probed && absentBefore ->
            /* Two silent reads with the token gone: by the bound no live process holds it. */
#ifdef TODAY
RestoreSignal_take_unread_message:
            d_step {
                if :: bufUnread && bufFirst && bufText != 0 -> assert(bufWhole && copying == 0); /* P6 */ Record(bufText - 1)
                   :: else fi;
                bufUnread = false; bufFirst = false
            };
#endif
RestoreSignal_SetEvent_read:
            d_step { CHECK(TOKENS == 0); readSig = true; restored = true; absentBefore = false }
        :: !probed && !absentBefore ->
SilentRead_token_gone:
            absentBefore = true
        fi;
SilentRead_end:
        CHECK(!(lostBefore && lostNow) || restored); /* P3 */
        d_step { lostBefore = lostNow && !restored; lostNow = false; restored = false; probed = false };
        goto serving;

        /* The reader's set-up failed: nobody can hand over, but its own event is still recorded. It
           releases the mutex only when no token can be in circulation, else it abandons it (by
           ending). */
setUpFailed:
        skip;
SetUpFailed_ReleaseChannel:
        ReleaseChannel(me);
SetUpFailed_ReleaseMutex:
        if :: ownedCleanly -> d_step { mutexOwner = NOBODY; ownedCleanly = false } :: else fi;
SetUpFailed_SendOneCommandLine_own:
        skip;
        d_step { Record(me); ownKept[me] = false };
SetUpFailed_CloseHandle_mutex:
        d_step { CloseMutex(me); named = false; endedZero[me] = true };
        goto done;

stop:
        CHECK(holds[me]);                                                 /* P4 */
        CHECK(crashes > 0 || queueBusy || silentReads == 1 || takeBacks); /* P4 */
        d_step { holds[me] = false };
Stop_ReleaseMutex:
        d_step { mutexOwner = NOBODY };
Stop_CloseHandle_mutex:
        d_step { if :: named -> CloseMutex(me); named = false :: else fi };
Stop_ReleaseChannel:
        ReleaseChannel(me);
        d_step { endedZero[me] = true };
done:
        skip;
        d_step { finished++ }
    } unless {
        d_step {
            crashTarget == me ->
            crashTarget = NOBODY;
            crashes++;
            holds[me] = false;
            if :: named -> CloseMutex(me) :: else fi;
            CloseMap(me);
            CloseWrite(me);
            CloseRead(me);
            markerHolders = markerHolders & ~BIT(me);
            if :: bufText == me + 1 -> bufUnread = false :: else fi; /* its message is nobody's to miss */
            ackExists[me] = false;
            ackSig[me] = false;
            /* what its spool keeps pending stays, for a take-over */
            if :: keptBy[me] != 0 -> orphan[keptBy[me] - 1]++; keptBy[me] = 0 :: else fi;
            if :: ownKept[me] -> orphan[me]++; ownKept[me] = false :: else fi
        }
    }
}

/* P2, P5: once every instance has ended, each event that an instance ended with is recorded, or
   kept where a later take-over finds it; none twice. */
active proctype Outcome() {
    byte i;
    finished + crashes == N;
    for (i : 0 .. N - 1) {
        /* a later take-over, with the channel gone, sends an orphan unless its line is written */
        CHECK(sent[i] + ((orphan[i] > 0 && sent[i] == 0) -> 1 : 0) <= 1); /* P2 */
        CHECK(!endedZero[i] || sent[i] + orphan[i] > 0);                 /* P5 */
        CHECK(crashes > 0 || sent[i] == 1)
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
        run Instance(0);
        run Instance(1);
#ifdef PEER
        run PartsInstance(2)
#else
        run Instance(2)
#endif
#endif
    }
}
