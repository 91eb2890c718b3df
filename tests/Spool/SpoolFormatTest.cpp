#include "SpoolFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using SpoolFormat::Contents;
using SpoolFormat::Tail;

TEST(SpoolFormatTest, EntriesComeBackExactly) {
    const std::vector<std::wstring> commandLines = {
        L"",
        L"Print|1|V3 x \"Mode|Fast;printer_Id|127.0.0.1;\" \"Pages|3;\"",
        L"Z\u00f6rvel \u6587\u5b57 \U0001D11E line\nbreak\0nul",
        std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b',
                     static_cast<wchar_t>(0xDC01)},  // lone surrogates
        std::wstring(32767, L'x'),
    };
    std::string file(SpoolFormat::kHeader);
    for (std::size_t i = 0; i < commandLines.size(); ++i) {
        file += SpoolFormat::EncodeEntry("20261216T133535123-42-" + std::to_string(i + 1), commandLines[i]);
    }
    const Contents contents = SpoolFormat::Parse(file);
    EXPECT_TRUE(contents.m_IsSpool);
    EXPECT_EQ(contents.m_Tail, Tail::Clean);
    EXPECT_EQ(contents.m_ValidEnd, file.size());
    ASSERT_EQ(contents.m_Records.size(), commandLines.size());
    std::uint64_t offset = SpoolFormat::kHeader.size();
    for (std::size_t i = 0; i < commandLines.size(); ++i) {
        const SpoolFormat::Record& record = contents.m_Records[i];
        EXPECT_EQ(record.m_Id, "20261216T133535123-42-" + std::to_string(i + 1));
        EXPECT_EQ(record.m_CommandLine, commandLines[i]) << i;
        EXPECT_EQ(record.m_State, SpoolFormat::kPending);
        EXPECT_EQ(record.m_Offset, offset);
        offset += record.m_Size;
    }
}

// A write that did not finish leaves any prefix of its record: every one of them must read as a
// torn end after the whole records, never as an entry.
TEST(SpoolFormatTest, EveryPrefixOfARecordIsATornEnd) {
    const std::string whole = std::string(SpoolFormat::kHeader) + SpoolFormat::EncodeEntry("a-1", L"first");
    const std::string next = SpoolFormat::EncodeEntry("a-2", L"second \u00e4");
    for (std::size_t cut = 1; cut < next.size(); ++cut) {
        const Contents contents = SpoolFormat::Parse(whole + next.substr(0, cut));
        ASSERT_EQ(contents.m_Records.size(), 1u) << "cut after " << cut;
        EXPECT_EQ(contents.m_Tail, Tail::Torn) << "cut after " << cut;
        EXPECT_EQ(contents.m_ValidEnd, whole.size());
    }
}

struct DamageCase {
    const char* m_Name;    // what was damaged
    std::size_t m_Record;  // in which record (0, 1 or 2)
    std::size_t m_Offset;  // at which byte of it
    std::size_t m_Whole;   // records read before the damage
    Tail m_Tail;           // what the rest reads as
};

TEST(SpoolFormatTest, ADamagedRecordEndsTheReadingAndSaysWhetherMoreFollowed) {
    const DamageCase cases[] = {
        {"the text of the middle record", 1, 14, 1, Tail::Corrupt},
        {"the id of the first record", 0, 12, 0, Tail::Corrupt},
        {"the kind of the middle record", 1, 0, 1, Tail::Corrupt},
        {"a length of the middle record", 1, 4, 1, Tail::Corrupt},
        {"the CRC of the last record", 2, 9, 2, Tail::Torn},
        {"the text of the last record", 2, 15, 2, Tail::Torn},
    };
    std::vector<std::string> records;
    for (const char* id : {"a-1", "a-2", "a-3"}) {
        records.push_back(SpoolFormat::EncodeEntry(id, L"command line"));
    }
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::vector<std::string> damaged = records;
        damaged[c.m_Record][c.m_Offset] ^= 0x20;
        std::string file(SpoolFormat::kHeader);
        for (const std::string& record : damaged) {
            file += record;
        }
        const Contents contents = SpoolFormat::Parse(file);
        EXPECT_EQ(contents.m_Records.size(), c.m_Whole);
        EXPECT_EQ(contents.m_Tail, c.m_Tail);
    }
}

TEST(SpoolFormatTest, TheStateIsRewrittenInPlaceWithoutBreakingTheRecord) {
    std::string file = std::string(SpoolFormat::kHeader) + SpoolFormat::EncodeEntry("a-1", L"x") +
                       SpoolFormat::EncodeEntry("a-2", L"y") + SpoolFormat::EncodeEntry("a-3", L"z");
    const Contents before = SpoolFormat::Parse(file);
    ASSERT_EQ(before.m_Records.size(), 3u);
    file[before.m_Records[0].m_Offset + SpoolFormat::kStateOffset] = SpoolFormat::kSettled;
    file[before.m_Records[1].m_Offset + SpoolFormat::kStateOffset] = SpoolFormat::kDropped;
    const Contents after = SpoolFormat::Parse(file);
    ASSERT_EQ(after.m_Records.size(), 3u);
    EXPECT_EQ(after.m_Records[0].m_State, SpoolFormat::kSettled);
    EXPECT_EQ(after.m_Records[1].m_State, SpoolFormat::kDropped);
    EXPECT_EQ(after.m_Records[2].m_State, SpoolFormat::kPending);
    EXPECT_EQ(after.m_Tail, Tail::Clean);
}

TEST(SpoolFormatTest, HeadersTellSpoolFilesFromOthers) {
    const struct {
        std::string m_Bytes;  // the file
        bool m_IsSpool;       // read as a spool file
        bool m_HeaderTorn;    // read as a spool file torn in its header
    } cases[] = {
        {"", false, true},
        {"ZSPOO", false, true},
        {std::string(SpoolFormat::kHeader), true, false},
        {"ZSPOOL2\n", false, false},
        {"{\"time\":\"2026\"}\n", false, false},
        {"ZSPOXL1\n" + SpoolFormat::EncodeEntry("a-1", L"x"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Bytes);
        const Contents contents = SpoolFormat::Parse(c.m_Bytes);
        EXPECT_EQ(contents.m_IsSpool, c.m_IsSpool);
        EXPECT_EQ(contents.m_HeaderTorn, c.m_HeaderTorn);
        EXPECT_TRUE(contents.m_Records.empty() || c.m_IsSpool);
    }
}

}  // namespace
