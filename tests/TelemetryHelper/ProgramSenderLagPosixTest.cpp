// The master keeps reading while its sender thread lags behind. The lag is made by printers that
// never answer: silent SNMP agents on loopback addresses, each costing one serial-number query its
// full bound. Linux only: the agents are plain sockets bound to port 161 (which needs root).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "ProgramHarness.h"
#include "Timings.h"

namespace {

using namespace std::chrono_literals;

constexpr int kLaterInstances = 6;

std::string PrinterAddress(int sequence) { return "127.0.0." + std::to_string(40 + sequence); }

std::vector<std::string> EventArgs(int sequence) {
    return {"Print|1|V3", "x",
            "Seq|" + std::to_string(sequence) + ";printer_Id|" + PrinterAddress(sequence) + ";", ""};
}

// A UDP socket on <address>:161 that takes every request and answers none.
class SilentAgent {
public:
    explicit SilentAgent(const std::string& address) : m_Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(161);
        inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        m_Bound = m_Fd >= 0 && bind(m_Fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    }
    ~SilentAgent() {
        if (m_Fd >= 0) {
            close(m_Fd);
        }
    }
    SilentAgent(const SilentAgent&) = delete;
    SilentAgent& operator=(const SilentAgent&) = delete;
    bool Bound() const { return m_Bound; }

private:
    int m_Fd;              // the socket, -1 when none could be made
    bool m_Bound = false;  // bound to port 161 of its address
};

class ProgramSenderLagTest : public ChannelTest {};

TEST_F(ProgramSenderLagTest, SilentReadWithQueuedWorkReportsTheQueueAndReadsOn) {
    std::vector<std::unique_ptr<SilentAgent>> agents;
    for (int i = 0; i <= kLaterInstances; ++i) {
        agents.push_back(std::make_unique<SilentAgent>(PrinterAddress(i)));
        if (!agents.back()->Bound()) {
            GTEST_SKIP() << "cannot bind UDP port 161 on " << PrinterAddress(i) << " (needs root)";
        }
    }
    // The sender must lag behind the hand-offs: on a loaded machine the instances may start slower
    // than a silent printer costs, and then no read falls silent with work queued. The setup is then
    // made again with each send slowed by a read window more (as by a slower printer), every promise
    // checked each time.
    for (unsigned extraMs = 0; extraMs <= 2 * g_dwChannelReadWaitMs; extraMs += g_dwChannelReadWaitMs) {
        SCOPED_TRACE("each send delayed " + std::to_string(extraMs) + " ms more");
        ProgramHarness harness(FastProgramPath());
        ChildProcess master =
            harness.Start(EventArgs(0), 0, {{"TELEMETRY_TEST_SEND_DELAY_MS", std::to_string(extraMs)}});
        ASSERT_TRUE(harness.WaitForLogText(0, "START : TelemetryHelper::WinMain", 20s));
        for (int i = 1; i <= kLaterInstances; ++i) {
            ASSERT_EQ(harness.Run(EventArgs(i), i, 60000), std::optional<int>(0));
        }
        ASSERT_EQ(master.Wait(180000), std::optional<int>(0));

        std::vector<std::string> sequences;
        for (const nlohmann::json& event : harness.Events()) {
            sequences.push_back(event.at("properties").at("Seq").get<std::string>());
        }
        EXPECT_EQ(sequences, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
        const std::vector<std::string> texts = harness.LogTexts(0);
        const int lagging =
            FindText(texts,
                     "Though nothing to read from slave on the shared memory after read timeout, we have "
                     "something in queue, hence loop until the queue is empty. queue size: ");
        const int stopping = FindText(texts, "Nothing to read from slave");
        EXPECT_GE(stopping, 0) << "the master stops at a silent read";
        if (lagging >= 0) {
            EXPECT_GT(stopping, lagging) << "the master stops only after a silent read finds the queue empty";
            return;
        }
        std::cout << "no read fell silent with work queued, sends delayed " << extraMs
                  << " ms more: again with a slower sender\n";
    }
    ADD_FAILURE() << "the sender never lagged behind the hand-offs, even with each send delayed "
                  << 2 * g_dwChannelReadWaitMs << " ms more";
}

}  // namespace
