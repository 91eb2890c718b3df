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

// A power cut can leave a last write's length as zeros (its size reached the disk, its data did
// not), or its record's header with zeros for the rest: a torn end too, never damage that would set
// the file aside.
TEST(SpoolFormatTest, ZerosToTheEndAreATornEnd) {
    const std::string whole = std::string(SpoolFormat::kHeader) + SpoolFormat::EncodeEntry("a-1", L"first");
    const std::string next = SpoolFormat::EncodeEntry("a-2", L"second");
    const std::size_t header = SpoolFormat::kRecordHeaderBytes;
    const struct {
        std::size_t m_Kept;   // bytes of the next record that reached the disk
        std::size_t m_Zeros;  // zeros after them, to the end
    } cases[] = {{0, 1},           {0, 11},
                 {0, next.size()}, {0, 4096 + next.size()},
                 {header, 1},      {header, next.size() - header}};
    for (const auto& c : cases) {
        const Contents contents =
            SpoolFormat::Parse(whole + next.substr(0, c.m_Kept) + std::string(c.m_Zeros, '\0'));
        ASSERT_EQ(contents.m_Records.size(), 1u) << c.m_Kept << " kept, " << c.m_Zeros << " zeros";
        EXPECT_EQ(contents.m_Tail, Tail::Torn) << c.m_Kept << " kept, " << c.m_Zeros << " zeros";
        EXPECT_TRUE(contents.m_Damaged.empty()) << c.m_Kept << " kept, " << c.m_Zeros << " zeros";
        EXPECT_EQ(contents.m_ValidEnd, whole.size());
    }
}

// Damage is skipped up to the next whole record: one bad byte costs its own record, never the ones
// behind it. Bad bytes at the very end read as an unfinished write.
TEST(SpoolFormatTest, ReadingGoesOnAtTheNextWholeRecordAfterDamage) {
    const struct {
        const char* m_Name;           // what was damaged
        std::size_t m_Record;         // in which record (0 to 3)
        std::size_t m_Offset;         // at which byte of it
        std::vector<int> m_Whole;     // the records read
        std::size_t m_DamagedRecord;  // the record whose bytes are reported skipped; 4: none
        Tail m_Tail;
    } cases[] = {
        {"the text of a middle record", 1, 20, {0, 2, 3}, 1, Tail::Clean},
        {"a length of the first record", 0, 4, {1, 2, 3}, 0, Tail::Clean},
        {"a high length byte of a middle record", 2, 7, {0, 1, 3}, 2, Tail::Clean},
        {"the kind of a middle record", 1, 0, {0, 2, 3}, 1, Tail::Clean},
        {"the id of the first record", 0, 12, {1, 2, 3}, 0, Tail::Clean},
        {"the CRC of the last record", 3, 9, {0, 1, 2}, 4, Tail::Torn},
        {"the text of the last record", 3, 15, {0, 1, 2}, 4, Tail::Torn},
    };
    std::vector<std::string> records;
    for (const char* id : {"a-1", "a-2", "a-3", "a-4"}) {
        records.push_back(SpoolFormat::EncodeEntry(id, L"command line"));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::vector<std::string> damaged = records;
        damaged[c.m_Record][c.m_Offset] ^= 0x20;
        std::string file(SpoolFormat::kHeader);
        std::vector<std::uint64_t> offsets;
        for (const std::string& record : damaged) {
            offsets.push_back(file.size());
            file += record;
        }
        const Contents contents = SpoolFormat::Parse(file);
        std::vector<int> whole;
        for (const SpoolFormat::Record& record : contents.m_Records) {
            whole.push_back(record.m_Id.back() - '1');
            EXPECT_EQ(record.m_Offset, offsets[static_cast<std::size_t>(whole.back())]);
        }
        EXPECT_EQ(whole, c.m_Whole);
        EXPECT_EQ(contents.m_Tail, c.m_Tail);
        if (c.m_DamagedRecord < records.size()) {
            ASSERT_EQ(contents.m_Damaged.size(), 1u);
            EXPECT_EQ(contents.m_Damaged[0].m_Offset, offsets[c.m_DamagedRecord]);
            EXPECT_EQ(contents.m_Damaged[0].m_Bytes, records[c.m_DamagedRecord].size());
        } else {
            EXPECT_TRUE(contents.m_Damaged.empty());
        }
    }
}

// A record longer than any command line can be is damage, even with a right CRC: taken as an entry
// it would cost the spool's whole bound.
TEST(SpoolFormatTest, ARecordLongerThanACommandLineIsDamage) {
    const std::string tooLong = SpoolFormat::EncodeEntry("a-2", std::wstring(32768, L'x'));
    const std::string file = std::string(SpoolFormat::kHeader) + SpoolFormat::EncodeEntry("a-1", L"first") +
                             tooLong + SpoolFormat::EncodeEntry("a-3", L"third");
    const Contents contents = SpoolFormat::Parse(file);
    ASSERT_EQ(contents.m_Records.size(), 2u);
    EXPECT_EQ(contents.m_Records[0].m_Id, "a-1");
    EXPECT_EQ(contents.m_Records[1].m_Id, "a-3");
    ASSERT_EQ(contents.m_Damaged.size(), 1u);
    EXPECT_EQ(contents.m_Damaged[0].m_Bytes, tooLong.size());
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
        std::string m_Bytes;   // the file
        bool m_IsSpool;        // read as a spool file
        bool m_HeaderTorn;     // read as a spool file torn in its header
        bool m_HeaderDamaged;  // a spool file whose header is damaged, read for its records
        std::size_t m_Records;
    } cases[] = {
        {"", false, true, false, 0},
        {"ZSPOO", false, true, false, 0},
        {std::string(SpoolFormat::kHeader), true, false, false, 0},
        {"ZSPOOL2\n", false, false, false, 0},
        {"{\"time\":\"2026\"}\n", false, false, false, 0},
        {"ZSPOXL1\n" + SpoolFormat::EncodeEntry("a-1", L"x") + SpoolFormat::EncodeEntry("a-2", L"y"), true,
         false, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Bytes);
        const Contents contents = SpoolFormat::Parse(c.m_Bytes);
        EXPECT_EQ(contents.m_IsSpool, c.m_IsSpool);
        EXPECT_EQ(contents.m_HeaderTorn, c.m_HeaderTorn);
        EXPECT_EQ(contents.m_HeaderDamaged, c.m_HeaderDamaged);
        EXPECT_EQ(contents.m_Records.size(), c.m_Records);
    }
}

}  // namespace
