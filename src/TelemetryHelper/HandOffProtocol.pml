/*
 * The hand-off between instances of the telemetry helper, as a Promela model for SPIN.
 * scripts/verify-hand-off checks it; docs/HAND_OFF.md explains the rules and what was found.
 *
 * Modelled, in the order of the code, each step labelled with the function and the call it stands
 * for: the election (Master::IsProcessStateRunning), the channel's set-up in both roles
 * (ZSharedMemory::EventInitialize, SharedMemInitialize, ReleaseChannel), ZSharedMemory::Write and
 * Read, the reader's service loop with its first free-buffer signal, its silent reads, the
 * restoring of a lost signal and its end (Master::ProcessMessageFromNewInstance), and the fall-backs
 * of a hand-off that fails (Master::SendMessageToExistingInstance).
 *
 * The kernel as the program sees it: a named object lives while some process holds a handle on it
 * and is made anew by the next create (events non-signalled, mapping zeroed); events are auto-reset
 * (a wait takes the signal, setting a signalled event leaves one); the election mutex can be owned,
 * and an owner that ends or closes its handle without releasing it abandons it. A wait with a
 * time-out may run out at any moment at which its object is not signalled. An instance may crash
 * (vanish with all its handles) at any step: the Crasher picks one, at any moment, up to MAXCRASH.
 *
 * The free-buffer signal, "the turn", is a token: it is in the read event, in the write event (a
 * message waits), or in the hand of one process (a writer filling the buffer, the reader copying a
 * message out, the reader looking at the read event). TOKENS counts them.
 *
 * Properties, each an assertion:
 *  P1  never two tokens at once (OneToken); never a message written over one nobody read (Write_copy);
 *  P2  an event is never recorded twice (Record); with no crash each is recorded exactly once (Outcome);
 *  P3  when no token existed at the end of two consecutive silent reads of the reader, it puts one
 *      back at once: the signal is missing for at most one read window after the reader saw it gone;
 *  P4  a reader stops holding the token (no writer can be filling the buffer for it), and, with no
 *      crash, at the first silent read after its last message unless work was still queued.
 * No run may end with a process blocked (SPIN's invalid end states).
 *
 * The assumption they need, the bound: a live process that holds the token when the reader looks
 * for it and finds it gone passes it on before the reader's next read runs out (a writer copies at
 * most 64 KiB, a reader a message, between taking the token and passing it on). Modelled by not
 * letting that read run out while such a holder still holds the token. Without a bound a writer
 * stalled with the turn cannot be told from a dead one: NOBOUND drops it, and P1 fails.
 *
 * Variants (cpp macros): TODAY, the rules before the reader lock (every fall-back serves; the first
 * signal comes from the creator of the name, or from a fall-back whose write timed out on a read
 * event it made; a stopping master takes the signal back; nothing restores a lost one), fails P3: the
 * stall. HOLDER adds a process that holds the election name without serving. REFUSE refuses one
 * instance's election name, LONG finds one command line too long for the buffer, SETUPFAIL fails one
 * reader's channel set-up.
 */

#ifndef MAXCRASH
#define MAXCRASH 1
#endif

#define N 3
#define NOBODY 255
#define BIT(p) (1 << (p))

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
byte buf;       /* the message at the start of the buffer: 0 (none) or instance + 1 */
bool bufUnread; /* the buffer holds a message that no reader has copied out */

bool holds[N];     /* the instance holds the token in its hand */
byte spannedBy[N]; /* readers that found the token gone while the instance held it */
byte recorded[N];  /* how often each instance's event was recorded */
byte crashes;
byte crashTarget = NOBODY; /* the instance that crashes at its next step */
byte finished;             /* instances that ran to their end */
byte refusals;             /* REFUSE: election names refused so far */
byte longLines;            /* LONG: command lines found too long so far */
byte setupFailures;        /* SETUPFAIL: readers' set-ups failed so far */

#define HELD (holds[0] + holds[1] + holds[2])
#define TOKENS (readSig + writeSig + HELD)
#ifdef NOBOUND
#define BOUND_HOLDS_BACK(r) false
#else
#define BOUND_HOLDS_BACK(r) ((holds[0] && (spannedBy[0] & BIT(r))) || (holds[1] && (spannedBy[1] & BIT(r))) || \
                             (holds[2] && (spannedBy[2] & BIT(r))))
#endif
#ifdef SETUPFAIL
#define MAYBE_FAIL_SET_UP if :: d_step { setupFailures < 1 -> setupFailures++ } -> goto setUpFailed :: skip fi
#else
#define MAYBE_FAIL_SET_UP skip
#endif

active proctype Crasher() {
    if
    :: MAXCRASH > 0 ->
        if
        :: crashTarget = 0
        :: crashTarget = 1
        :: crashTarget = 2
        fi
    :: skip
    fi
}

/* P1 */
active proctype OneToken() {
end_watching:
    atomic { !(TOKENS <= 1) -> assert(false) }
}

inline MarkSpans(r) {
    if :: holds[0] -> spannedBy[0] = spannedBy[0] | BIT(r) :: else fi;
    if :: holds[1] -> spannedBy[1] = spannedBy[1] | BIT(r) :: else fi;
    if :: holds[2] -> spannedBy[2] = spannedBy[2] | BIT(r) :: else fi
}

inline Record(i) {
    recorded[i]++;
    assert(recorded[i] <= 1) /* P2 */
}

/* Copies the buffer's message out, records it when there is one, and empties the buffer (TODAY:
   leaves it, so a stray signal records the old message again). */
inline CopyOut() {
    if :: buf != 0 -> Record(buf - 1) :: else fi;
    bufUnread = false;
#ifndef TODAY
    buf = 0
#endif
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
    if :: mapHolders == 0 -> buf = 0; bufUnread = false :: else fi
}

/* ZSharedMemory::ReleaseChannel: the view and the mapping, the write event, the read event. */
inline ReleaseChannel(me) {
    d_step { CloseMap(me) };
    d_step { CloseWrite(me) };
    d_step { CloseRead(me) }
}

/* A process that holds the election name for a while and never serves. */
proctype Holder() {
Holder_CreateMutexW:
    d_step { mutexHolders = mutexHolders | BIT(3) };
Holder_CloseHandle:
    d_step { CloseMutex(3) }
}

proctype Instance(byte me) {
    bool created;       /* the last create made its object anew */
    bool named;         /* holds a handle on the election mutex */
    bool elected;       /* made the election mutex anew */
    bool ownedCleanly;  /* owns the mutex, and no owner before it left a token in circulation */
    bool createdRead;   /* this reader's set-up made the read event anew */
    bool leftMessage;   /* the reader's set-up took a message that an abnormal end left unread */
    bool probed;        /* the look at the read event after a silent read took the token */
    bool absentBefore;  /* the previous read was silent and found the token gone */
    bool putBackUsed;   /* a silent read found work queued (the model allows it once a life) */
    bool lostBefore;    /* P3: no token existed at the end of the previous silent read */
    bool lostNow;       /* P3: ... nor at the end of this one */
    bool restored;      /* P3: this silent read put a lost token back */
    bool queueBusy;     /* P4: since the last message a silent read found work queued */
    byte silentReads;   /* P4: silent reads since the last message, counted up to 2 */
#ifdef TODAY
    bool issuer;        /* may issue the first signal */
    bool notWritten;    /* the hand-off failed in Write */
    bool turnWasTaken;  /* the previous silent read found the token gone */
#endif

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
#ifndef TODAY
               /* CreateMutexW(.., TRUE, ..): whoever makes the name owns it. */
               if :: elected -> mutexOwner = me; mutexAbandoned = false; ownedCleanly = true :: else fi
#endif
           }
        fi;
        if
        :: elected ->
            elected = false;
#ifdef TODAY
            issuer = true;
#endif
            goto ProcessMessageFromNewInstance
        :: else
        fi;

SendMessageToExistingInstance:
#ifndef TODAY
        /* Without a handle on the election name an instance takes no part in the hand-off: a writer
           that holds no name could carry a token across a new election. */
        if :: !named -> goto SendOneCommandLine_own :: else fi;
#endif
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
        :: d_step { readSig -> readSig = false; holds[me] = true; spannedBy[me] = 0 }
        fi;
Write_copy:
        d_step { assert(!bufUnread); /* P1 */ buf = me + 1; bufUnread = true };
Write_SetEvent_write:
        d_step { writeSig = true; holds[me] = false };
Write_ReleaseChannel:
        ReleaseChannel(me);
wWinMain_CloseHandle_mutex:
        d_step { CloseMutex(me); named = false };
        goto done;

handOffNotSetUp:
        skip;
        ReleaseChannel(me);
        goto fallBack;
handOffNotWritten:
        skip;
#ifdef TODAY
        notWritten = true;
#endif
        ReleaseChannel(me);
fallBack:
#ifdef TODAY
        goto ProcessMessageFromNewInstance; /* today every fall-back serves */
#else
        skip;
        /* Only the mutex's owner reads the channel; a fall-back that cannot own it records its own
           event without serving. */
Fallback_WaitForSingleObject_mutex_0:
        if
        :: d_step { mutexOwner == NOBODY -> mutexOwner = me; ownedCleanly = !mutexAbandoned; mutexAbandoned = false }
           -> goto ProcessMessageFromNewInstance
        :: d_step { mutexOwner != NOBODY }
        fi;
#endif
SendOneCommandLine_own:
        skip;
        d_step { Record(me) };
wWinMain_CloseHandle_mutex_after_own:
        d_step { if :: named -> CloseMutex(me); named = false :: else fi };
        goto done;

ProcessMessageFromNewInstance:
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
Push_own_command_line:
        d_step { Record(me) };
#ifdef TODAY
FirstSignal:
        if
        :: issuer || (notWritten && createdRead) ->
FirstSignal_SetEvent_read:
            d_step { readSig = true }
        :: else ->
FirstSignal_none:
            skip
        fi;
        issuer = false;
        createdRead = false;
#else
        /* A token or a message that an owner which ended abnormally left in the channel is taken,
           then one token is issued unless one can be in flight elsewhere: the owner before released
           cleanly (withdrawing its token), the read event is new, or a token was taken here. */
CollectLeftSignal_WaitForSingleObject_read_0:
        d_step { if :: readSig -> readSig = false; holds[me] = true :: else fi };
CollectLeftMessage_WaitForSingleObject_write_0:
        d_step { if :: writeSig -> writeSig = false; holds[me] = true; leftMessage = true :: else fi };
CollectLeftMessage_copy:
        d_step { if :: leftMessage -> CopyOut(); leftMessage = false :: else fi };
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
#endif

serving:
        skip;
Read_WaitForSingleObject_write:
        if
        :: d_step {
               !writeSig && !BOUND_HOLDS_BACK(me) ->
               lostNow = (TOKENS == 0);
               if :: silentReads < 2 -> silentReads++ :: else fi
           } -> goto silentRead /* "Read Doesn't receive any event in 30 sec" */
        :: d_step { writeSig -> writeSig = false; holds[me] = true; spannedBy[me] = 0 }
        fi;
Read_copy:
        d_step { CopyOut() };
Read_SetEvent_read:
        d_step { readSig = true; holds[me] = false };
        d_step {
            absentBefore = false;
            lostBefore = false;
            silentReads = 0;
            queueBusy = false
#ifdef TODAY
            ; turnWasTaken = false
#endif
        };
        goto serving;

silentRead:
        skip;
SilentRead_WaitForSingleObject_read_0:
        d_step {
            probed = readSig;
            if :: probed -> readSig = false; holds[me] = true :: else -> MarkSpans(me) fi
        };
        if
        :: probed ->
            if
            :: goto stop /* the queue is empty: the token taken is withdrawn */
            :: !putBackUsed ->
SilentRead_queue_not_empty_SetEvent_read:
                d_step { readSig = true; holds[me] = false; putBackUsed = true; queueBusy = true; absentBefore = false }
            fi
        :: !probed && absentBefore ->
#ifdef TODAY
SilentRead_token_gone_twice:
            skip
#else
            /* Two silent reads with the token gone: by the bound no live process holds it. A message
               that a dead reader left in the buffer is taken out first. */
RestoreSignal_take_unread_message:
            d_step { if :: bufUnread -> CopyOut() :: else fi };
RestoreSignal_SetEvent_read:
            d_step { assert(TOKENS == 0); readSig = true; restored = true; absentBefore = false }
#endif
        :: !probed && !absentBefore ->
SilentRead_token_gone:
            absentBefore = true
        fi;
SilentRead_end:
        assert(!(lostBefore && lostNow) || restored); /* P3 */
#ifdef TODAY
        if
        :: !probed && turnWasTaken ->
SilentRead_token_gone_twice_stop:
            goto stop
        :: else
        fi;
SilentRead_remember_token_gone:
        turnWasTaken = !probed;
#endif
        d_step { lostBefore = lostNow && !restored; lostNow = false; restored = false; probed = false };
        goto serving;

#ifndef TODAY
        /* The reader's set-up failed: nobody can hand over, but its own event is still recorded. It
           releases the mutex only when no token can be in circulation, else it abandons it. */
setUpFailed:
        skip;
SetUpFailed_ReleaseChannel:
        ReleaseChannel(me);
SetUpFailed_ReleaseMutex:
        if :: ownedCleanly -> d_step { mutexOwner = NOBODY; ownedCleanly = false } :: else fi;
SetUpFailed_SendOneCommandLine_own:
        skip;
        d_step { Record(me) };
SetUpFailed_CloseHandle_mutex:
        d_step { CloseMutex(me); named = false };
        goto done;
#endif

stop:
        assert(holds[me]);                                    /* P4 */
        assert(crashes > 0 || queueBusy || silentReads == 1); /* P4 */
        d_step { holds[me] = false };
#ifndef TODAY
Stop_ReleaseMutex:
        d_step { mutexOwner = NOBODY };
#endif
Stop_CloseHandle_mutex:
        d_step { if :: named -> CloseMutex(me); named = false :: else fi };
Stop_ReleaseChannel:
        ReleaseChannel(me);
done:
        skip;
        d_step { finished++ }
    } unless {
        d_step {
            crashTarget == me ->
            crashTarget = NOBODY;
            crashes++;
            holds[me] = false;
            spannedBy[me] = 0;
            if :: named -> CloseMutex(me) :: else fi;
            CloseMap(me);
            CloseWrite(me);
            CloseRead(me)
        }
    }
}

/* P2: once every instance has ended, a run without a crash has recorded each event once. */
active proctype Outcome() {
    finished + crashes == N;
    assert(crashes > 0 || (recorded[0] == 1 && recorded[1] == 1 && recorded[2] == 1))
}

init {
    atomic {
#ifdef HOLDER
        run Holder();
#endif
        run Instance(0);
        run Instance(1);
        run Instance(2)
    }
}
