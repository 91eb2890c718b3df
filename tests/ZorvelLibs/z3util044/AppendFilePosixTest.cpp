// A short write made deterministic by a file-size limit: a child process with RLIMIT_FSIZE just
// above the file's length (and SIGXFSZ ignored, so the write returns EFBIG instead of ending the
// process) appends a record that does not fit.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppendFile.h"
#include "ChildMode.h"
#include "TestTempFolder.h"
#include "TextEncoding.h"

namespace fs = std::filesystem;

namespace {

// args: path, file-size limit in bytes, record. Exits with the append's error code (0 when written).
int AppendUnderSizeLimit(const std::vector<std::string>& args) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = std::stoul(args.at(1));
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return 250;
    }
    const auto result = ZorvelUtilities::AppendToFile(ZorvelUtilities::FromUtf8(args.at(0)), args.at(2), {});
    return static_cast<int>(result.m_Error & 0xFF);
}

[[maybe_unused]] const bool g_bChildModeChecked =
    RunRequestedChildMode({{"append-under-size-limit", &AppendUnderSizeLimit}});

struct ShortWriteCase {
    const char* m_Before;    // the file before
    std::size_t m_Room;      // bytes the limit leaves beyond it
    int m_ExitCode;          // the append's error code: 223, ERROR_FILE_TOO_LARGE, or 0 when written
    const char* m_Fragment;  // what the append leaves after m_Before
};

// What went out stays, and the next record starts on a line of its own: the file never shrinks,
// as a reader that follows it (a log shipper) may have read the fragment already. A write that
// stops short of the record's line end alone is a record written.
TEST(AppendToFilePosixTest, AShortWriteLeavesWhatWentOutAndTheNextRecordStartsALineOfItsOwn) {
    const std::string record = "{\"r\":\"" + std::string(100, 'r') + "\"}\n";
    const ShortWriteCase cases[] = {
        {"a\n", 10, 223, "{\"r\":\"rrrr"},           // the limit stops the record
        {"torn", 1, 223, "\n"},                      // only the line end put before it fits
        {"torn", 7, 223, "\n{\"r\":\""},             // the line end and part of the record
        {"whole\n", 0, 223, ""},                     // nothing fits
        {"whole\n", record.size() - 1, 0, nullptr},  // all but its line end: written
    };
    TestTempFolder folder;
    const fs::path file = folder.Path() / "events.jsonl";
    for (const ShortWriteCase& c : cases) {
        const std::string fragment =
            c.m_Fragment != nullptr ? c.m_Fragment : record.substr(0, record.size() - 1);
        SCOPED_TRACE(std::string(c.m_Before) + " + room " + std::to_string(c.m_Room));
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.m_Before;
        const std::string limit = std::to_string(std::string(c.m_Before).size() + c.m_Room);
        ChildProcess child = StartChildMode("append-under-size-limit", {file.string(), limit, record});
        EXPECT_EQ(child.Wait(30000), std::optional<int>(c.m_ExitCode));
        EXPECT_EQ(ReadBytes(file), c.m_Before + fragment);

        // The next record, without the limit, closes the fragment's line first.
        ChildProcess next = StartChildMode("append-under-size-limit", {file.string(), "1000000", "next\n"});
        EXPECT_EQ(next.Wait(30000), std::optional<int>(0));
        const std::string before = c.m_Before + fragment;
        EXPECT_EQ(ReadBytes(file), before + (before.empty() || before.back() == '\n' ? "" : "\n") + "next\n");
    }
}

// Nothing that is not a regular file is waited on: a FIFO (with or without a reader) is refused at
// once, and a device takes the record only when the caller allows devices (the diagnostic log).
TEST(AppendToFilePosixTest, OnlyARegularFileOrAnAllowedDeviceTakesTheRecord) {
    TestTempFolder folder;
    const fs::path fifo = folder.Path() / "events.jsonl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ZorvelUtilities::AppendToFile(ZorvelUtilities::FromUtf8(fifo.string()), "rec\n", {}).m_Error,
              50u);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(ZorvelUtilities::AppendToFile(ZorvelUtilities::FromUtf8(fifo.string()), "rec\n", {}).m_Error,
              50u);
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
    close(reader);

    EXPECT_EQ(ZorvelUtilities::AppendToFile(L"/dev/null", "rec\n", {}).m_Error, 50u);
    ZorvelUtilities::AppendOptions devices;
    devices.m_AllowDevice = true;
    EXPECT_TRUE(ZorvelUtilities::AppendToFile(L"/dev/null", "rec\n", devices));
}

}  // namespace
