/*
 * Checks how a fault plan is read from text and which fault it answers for a given point, thread
 * and pass. Entries are separated by semicolons and have the form kind, point, thread and pass,
 * with an optional "until:" file as a fifth field. Most tests parse a text through a shared helper
 * and then query the plan; the refusal test calls the parser directly to see its error. Files are
 * never touched: the test of "until:" entries hands the plan its own existence check.
 */
#include "FaultPlan.h"

#include <gtest/gtest.h>

using FaultPoints::Fault;
using FaultPoints::FaultKind;
using FaultPoints::FaultPlan;

namespace {

// A text that fails to parse is reported with the parser's error, and the test goes on with a
// default plan instead of reading an empty optional.
FaultPlan Parsed(const std::string& text) {
    std::string error;
    std::optional<FaultPlan> plan = FaultPlan::Parse(text, error);
    EXPECT_TRUE(plan.has_value()) << error;
    return plan.value_or(FaultPlan());
}

}  // namespace

TEST(FaultPlanTest, EachEntryFiresAtItsPassOfItsPointOnItsThreadOnly) {
    const FaultPlan plan = Parsed(
        "error|WaitForSingleObject in ZSharedMemory::Read|main|2;kill|pwrite in LockedFile::WriteAt|thread "
        "1|1;"
        "stop:4000|flock in Lock|*|3");
    struct Case {
        const char* point;
        const char* thread;
        unsigned pass;
        FaultKind expected;
    };
    // For each entry there is a match and then near misses that differ in one field, so a failure
    // shows which field was not compared. The "*" thread of the last entry matches both "main" and
    // "thread 2", but still only on pass 3.
    const Case cases[] = {
        {"WaitForSingleObject in ZSharedMemory::Read", "main", 2, FaultKind::Error},
        {"WaitForSingleObject in ZSharedMemory::Read", "main", 1, FaultKind::None},
        {"WaitForSingleObject in ZSharedMemory::Read", "thread 1", 2, FaultKind::None},
        {"WaitForSingleObject in ZSharedMemory::Write", "main", 2, FaultKind::None},
        {"pwrite in LockedFile::WriteAt", "thread 1", 1, FaultKind::Kill},
        {"pwrite in LockedFile::WriteAt", "main", 1, FaultKind::None},
        {"flock in Lock", "main", 3, FaultKind::Stop},
        {"flock in Lock", "thread 2", 3, FaultKind::Stop},
        {"flock in Lock", "thread 2", 4, FaultKind::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plan.At(c.point, c.thread, c.pass).m_Kind, c.expected)
            << c.point << " " << c.thread << " " << c.pass;
    }
    // The number after "stop:" comes back in the fault as milliseconds.
    EXPECT_EQ(plan.At("flock in Lock", "main", 3).m_StopMs, 4000u);
}

TEST(FaultPlanTest, AWildcardSiteAndPassCoverEveryPassOfTheCallAnywhere) {
    const FaultPlan plan = Parsed("error|writev in *|*|*");
    EXPECT_EQ(plan.At("writev in ZorvelUtilities::WriteAll", "thread 1", 7).m_Kind, FaultKind::Error);
    EXPECT_EQ(plan.At("writev in Elsewhere", "main", 1).m_Kind, FaultKind::Error);
    EXPECT_EQ(plan.At("pwrite in LockedFile::WriteAt", "main", 1).m_Kind, FaultKind::None);
    // The call name before " in " must match in full: "writev" does not cover "writevx".
    EXPECT_EQ(plan.At("writevx in Elsewhere", "main", 1).m_Kind, FaultKind::None);
}

TEST(FaultPlanTest, TextReadsBackToTheSamePlan) {
    const std::string text =
        "error|CreateMutexW in Master::IsProcessStateRunning|main|1;stop:250|flock in Lock|*|*;"
        "error|WriteFile in *|*|*|until:Z:\\tmp\\run\\disk-cleared";
    // Compared character by character, so the kinds, the stop time, wildcards, backslashes in a
    // path and the order of entries all have to survive.
    EXPECT_EQ(Parsed(text).Text(), text);
    // Empty text is a valid plan without entries, whereas the next test has a semicolon with
    // nothing after it refused.
    EXPECT_TRUE(Parsed("").Empty());
}

TEST(FaultPlanTest, AnEntryThatCannotBeReadRefusesTheWholePlan) {
    // Each text breaks one rule: a missing field, an unknown kind, a zero or non-numeric stop
    // time, a point without a site, pass 0, trailing characters after the pass, an empty last
    // entry, an unknown fifth field, an empty path, and a sixth field.
    for (const char* text :
         {"kill|open in OpenLocked|main", "crash|open in OpenLocked|main|1",
          "stop:0|open in OpenLocked|main|1", "stop:x|open in OpenLocked|main|1", "kill|open|main|1",
          "kill|open in OpenLocked|main|0", "kill|open in OpenLocked|main|1x",
          "kill|open in OpenLocked|main|1;", "kill|open in OpenLocked|main|1|after:/x",
          "kill|open in OpenLocked|main|1|until:", "kill|open in OpenLocked|main|1|until:/x|y"}) {
        std::string error;
        EXPECT_FALSE(FaultPlan::Parse(text, error).has_value()) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// A fault for a while: the entry holds until its file exists, and then never again, whatever
// becomes of the file; the entries after it are matched as if it were not there.
TEST(FaultPlanTest, AnEntryUntilAFileHoldsUntilTheFileIsSeenAndNeverAgain) {
    FaultPlan plan = Parsed("error|pwrite in *|*|*|until:/run/disk-cleared;kill|pwrite in *|main|3");
    bool bCleared = false;
    const auto exists = [&bCleared](const std::string& path) {
        return bCleared && path == "/run/disk-cleared";
    };
    plan.EndEntriesWhoseFileExists(exists);
    EXPECT_EQ(plan.At("pwrite in LockedFile::WriteAt", "thread 1", 1).m_Kind, FaultKind::Error);
    // Both entries match here; the earlier one wins, so the kill stays hidden until the first
    // entry has ended.
    EXPECT_EQ(plan.At("pwrite in LockedFile::WriteAt", "main", 3).m_Kind, FaultKind::Error);
    bCleared = true;
    plan.EndEntriesWhoseFileExists(exists);
    EXPECT_EQ(plan.At("pwrite in LockedFile::WriteAt", "thread 1", 1).m_Kind, FaultKind::None);
    EXPECT_EQ(plan.At("pwrite in LockedFile::WriteAt", "main", 3).m_Kind, FaultKind::Kill);
    // The file disappears again, yet the ended entry must not come back: the plan has to remember
    // the end, not ask anew.
    bCleared = false;
    plan.EndEntriesWhoseFileExists(exists);
    EXPECT_EQ(plan.At("pwrite in LockedFile::WriteAt", "thread 1", 1).m_Kind, FaultKind::None);
}
