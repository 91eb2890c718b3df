// The program without shell32, ws2_32 or advapi32, under Wine, which can disable a library for the
// programs of one file name. A later instance must not need any of them at all; a master that cannot
// load one must say so in its log, keep running and end with 0, and do without: no event when it
// cannot split the command line, the identity from the address alone when it cannot query the
// printer, and telemetry off when it cannot read the policy that may turn it off. An
// exe that imported either library at load would not start (Wine ends it with 53); one that left
// them to the delay-load helper alone would end its sender thread with an exception and lose the
// event.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ChannelTestSupport.h"
#include "ProgramHarness.h"
#include "TelemetryUtil.h"
#include "TextEncoding.h"
#include "WideText.h"
#include "Win32Api.h"

namespace {

constexpr unsigned kRunTimeoutMs = 60000;
constexpr char kPrinterAddress[] = "127.0.0.1";

bool RunsUnderWine() {
    const HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    return hNtdll != nullptr && GetProcAddress(hNtdll, "wine_get_version") != nullptr;
}

// A copy of the fast program under a file name of its own, for which Wine's per-program settings
// (HKCU\Software\Wine\AppDefaults\<name>\DllOverrides, "<library>" = "") disable the given
// libraries. WINEDLLOVERRIDES cannot do it for one child: Wine reads it from the Unix environment,
// which a child started with CreateProcessW takes from the test process, not from its environment
// block. The settings go with the object.
class ProgramWithoutLibraries {
public:
    ProgramWithoutLibraries(const std::string& name, const std::vector<std::wstring>& libraries)
        : m_Path(m_Dir.Path() + "\\" + name + ".exe"),
          m_Key(L"Software\\Wine\\AppDefaults\\" + WideFromUtf8(name) + L".exe") {
        if (!CopyFileW(WideFromUtf8(FastProgramPath()).c_str(), WideFromUtf8(m_Path).c_str(), TRUE)) {
            throw std::runtime_error("cannot copy the program to " + m_Path);
        }
        HKEY hKey = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, (m_Key + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &hKey, nullptr) != ERROR_SUCCESS) {
            throw std::runtime_error("cannot create the DllOverrides key of " + name);
        }
        for (const std::wstring& library : libraries) {
            RegSetValueExW(hKey, library.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(L""),
                           sizeof(wchar_t));
        }
        RegCloseKey(hKey);
    }
    ~ProgramWithoutLibraries() { RegDeleteTreeW(HKEY_CURRENT_USER, m_Key.c_str()); }
    ProgramWithoutLibraries(const ProgramWithoutLibraries&) = delete;
    ProgramWithoutLibraries& operator=(const ProgramWithoutLibraries&) = delete;

    const std::string& Path() const { return m_Path; }

private:
    TempDir m_Dir;       // holds the copy
    std::string m_Path;  // the copy of the program
    std::wstring m_Key;  // the program's AppDefaults key, under HKEY_CURRENT_USER
};

std::vector<std::string> PrintArgs(const std::string& sequence) {
    return {"Print|1|V3", "x", "Seq|" + sequence + ";printer_Id|" + kPrinterAddress + ";", "Pages|1;"};
}

class SystemLibrariesWindowsTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        if (!RunsUnderWine()) {
            GTEST_SKIP() << "only Wine can take a system library away from one program";
        }
        // Inherited by the programs started here: one that dies of an unhandled exception ends at
        // once, rather than waiting for Wine's debugger, and the test fails in seconds.
        SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    }
};

TEST_F(SystemLibrariesWindowsTest, LaterInstanceHandsOffWithoutAnyDelayLoadedLibrary) {
    const ProgramWithoutLibraries withoutBoth("TelemetryHelper-without-all",
                                              {L"shell32", L"ws2_32", L"advapi32"});
    ProgramHarness harness(FastProgramPath());
    ChildProcess master = harness.Start(PrintArgs("0"), 0);
    ASSERT_TRUE(harness.WaitForEvents(1, std::chrono::milliseconds(kRunTimeoutMs)));

    ChildProcess later = ChildProcess::Start(
        withoutBoth.Path(), PrintArgs("1"),
        {{"Z3UTIL_TELEMETRY_FILE", harness.EventsPath()}, {"Z3UTIL_DEBUG_LOG", harness.LogPath(1)}});
    EXPECT_EQ(later.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));

    const std::vector<nlohmann::json> events = harness.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].at("properties").at("Seq"), "1");
    EXPECT_EQ(events[1].at("pid"), master.Pid()) << "the master recorded the handed-over event";
    EXPECT_GE(FindText(harness.LogTexts(1), "ZSharedMemory::Write() Writing Complete"), 0)
        << "the later instance handed its event over";
}

TEST_F(SystemLibrariesWindowsTest, MasterWithoutShell32ReportsItAndEndsWithoutTheEvent) {
    const ProgramWithoutLibraries withoutShell32("TelemetryHelper-without-shell32", {L"shell32"});
    ProgramHarness harness(withoutShell32.Path());
    ASSERT_EQ(harness.Run(PrintArgs("0"), 0, kRunTimeoutMs), std::optional<int>(0));

    EXPECT_TRUE(harness.Events().empty());
    const std::vector<std::string> texts = harness.LogTexts(0);
    EXPECT_GE(FindText(texts,
                       "shell32.dll could not be loaded from the system folder, so the command line "
                       "cannot be split"),
              0);
    EXPECT_GE(FindText(texts, "END : TelemetryHelper::WinMain"), 0) << "the master ended its own way";
}

TEST_F(SystemLibrariesWindowsTest, MasterWithoutWinsockReportsItAndDerivesTheIdentityFromTheAddress) {
    const ProgramWithoutLibraries withoutWinsock("TelemetryHelper-without-ws2_32", {L"ws2_32"});
    ProgramHarness harness(withoutWinsock.Path());
    ASSERT_EQ(harness.Run(PrintArgs("0"), 0, kRunTimeoutMs), std::optional<int>(0));

    const std::vector<nlohmann::json> events = harness.Events();
    ASSERT_EQ(events.size(), 1u);
    const nlohmann::json& properties = events[0].at("properties");
    TelemetryUtil telemetry;
    CZString addressOnlyId;
    CZString name;
    telemetry.GetPrinterId(ZorvelUtilities::FromUtf8(kPrinterAddress), L"", L"", addressOnlyId, name);
    EXPECT_EQ(properties.at("printer_Id"), ZorvelUtilities::ToUtf8(addressOnlyId.Str()));
    EXPECT_FALSE(properties.contains("printer_Id_Name")) << "no reverse lookup was made";
    EXPECT_GE(
        FindText(harness.LogTexts(0),
                 "ws2_32.dll could not be loaded from the system folder, so the printer is not queried"),
        0);
}

// A policy that cannot be read may be one that turns telemetry off: the master records nothing.
TEST_F(SystemLibrariesWindowsTest, MasterWithoutAdvapi32TakesThePolicyAsOffAndRecordsNothing) {
    const ProgramWithoutLibraries withoutAdvapi32("TelemetryHelper-without-advapi32", {L"advapi32"});
    ProgramHarness harness(withoutAdvapi32.Path());
    ASSERT_EQ(harness.Run(PrintArgs("0"), 0, kRunTimeoutMs), std::optional<int>(0));

    EXPECT_TRUE(harness.Events().empty());
    const std::vector<std::string> texts = harness.LogTexts(0);
    EXPECT_EQ(CountTexts(texts,
                         "Telemetry is off (the machine policy HKLM\\SOFTWARE\\Policies\\Zorvel\\Telemetry "
                         "holds a Disabled that cannot be read ("),
              1);
    EXPECT_GE(FindText(texts, "END : TelemetryHelper::WinMain"), 0) << "the master ended its own way";
}

}  // namespace
