// The cutting back of a short write, made deterministic by a file-size limit: a child process with
// RLIMIT_FSIZE just above the file's length (and SIGXFSZ ignored, so the write returns EFBIG
// instead of ending the process) appends a record that does not fit.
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
    const char* m_Before;  // the file before
    unsigned m_Room;       // bytes the limit leaves beyond it
};

TEST(AppendToFilePosixTest, AShortWriteIsCutBackToTheOldLength) {
    const ShortWriteCase cases[] = {
        {"a\n", 10},     // the record starts to go out, then the limit stops it
        {"torn", 1},     // only the line end put before the record fits
        {"torn", 7},     // the line end and part of the record fit
        {"whole\n", 0},  // nothing fits: the first write already fails
    };
    const std::string record = std::string(100, 'r') + "\n";
    TestTempFolder folder;
    for (const ShortWriteCase& c : cases) {
        SCOPED_TRACE(std::string(c.m_Before) + " + room " + std::to_string(c.m_Room));
        const fs::path file = folder.Path() / "events.jsonl";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.m_Before;
        const std::string limit = std::to_string(std::string(c.m_Before).size() + c.m_Room);
        ChildProcess child = StartChildMode("append-under-size-limit", {file.string(), limit, record});
        EXPECT_EQ(child.Wait(30000), std::optional<int>(223)) << "ERROR_FILE_TOO_LARGE";
        EXPECT_EQ(ReadBytes(file), c.m_Before);
    }
    // The same append without the limit goes through: the limit alone made it fail.
    ChildProcess child = StartChildMode("append-under-size-limit",
                                        {(folder.Path() / "events.jsonl").string(), "1000000", record});
    EXPECT_EQ(child.Wait(30000), std::optional<int>(0));
    EXPECT_EQ(ReadBytes(folder.Path() / "events.jsonl"), "whole\n" + record);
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
