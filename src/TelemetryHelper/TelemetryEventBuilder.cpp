// The event builder of Master: one command line becomes one call of the telemetry library. Runs on
// the sender thread only, one command line at a time; the two printer identity caches are the only
// state that outlives a call.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "EmitDiagnostic.h"
#include "PrinterIdentityCaches.h"
#include "PrintingDevice.h"
#include "SystemLibraries.h"
#include "TelemetryError.h"
#include "TelemetryMaster.h"
#include "TelemetryUtil.h"
#include "Win32Api.h"

PrinterIdentityCache g_SerialNumberCache;
PrinterIdentityCache g_DnsNameCache;

namespace {

constexpr const wchar_t* kMethodName = L"SendTelemetryImpl";
constexpr const wchar_t* kSourceFile = L"src\\TelemetryHelper\\TelemetryMaster";

constexpr const wchar_t* kPrinterIdKey = L"printer_Id";
constexpr const wchar_t* kPrinterIdNameKey = L"printer_Id_Name";

constexpr wchar_t kPieceDelimiter = L';';
constexpr wchar_t kFieldDelimiter = L'|';

// Argument positions, counted from 1 as the driver's launcher writes them. Position 2 is not read.
constexpr int kEventDescriptorPosition = 1;
constexpr int kPropertyListPosition = 3;
constexpr int kMetricListPosition = 4;

struct RunTypeWord {
    std::wstring_view word;  // run type as the command line spells it, compared with case
    RunEventType value;      // what TrackRunEvent receives for it
};
constexpr std::array<RunTypeWord, 4> kRunTypeWords{{
    {L"V3", RunEventType_V3},
    {L"DefaultEvent", RunEventType_DefaultEvent},
    {L"AutoRun", RunEventType_AutoRun},
    {L"JobTracker", RunEventType_JobTracker},
}};

// Owns the array that CommandLineToArgvW returns and releases it on every path, the conversion
// errors of the metric list included.
class ArgumentArray {
public:
    explicit ArgumentArray(const std::wstring& commandLine) {
        if (SystemLibraries::LoadCommandLineSplitter()) {
            m_ppArgv = CommandLineToArgvW(commandLine.c_str(), &m_Count);
        }
        if (m_ppArgv == nullptr) {
            m_dwError = GetLastError();
            m_Count = 0;
        }
    }
    ~ArgumentArray() {
        if (m_ppArgv != nullptr) {
            // A failed release leaves nothing to recover from.
            LocalFree(m_ppArgv);
            m_ppArgv = nullptr;
        }
    }
    ArgumentArray(const ArgumentArray&) = delete;
    ArgumentArray& operator=(const ArgumentArray&) = delete;

    bool IsValid() const { return m_ppArgv != nullptr; }
    // Why the split failed: the system's error (no memory, the library not loaded), never the text.
    DWORD Error() const { return m_dwError != ERROR_SUCCESS ? m_dwError : ERROR_NOT_ENOUGH_MEMORY; }

    // A position beyond the arguments the split found reads as empty text: a short command line
    // never makes the parse read past the array.
    std::wstring_view At(int position) const {
        if (position < 1 || position > m_Count) {
            return {};
        }
        return m_ppArgv[position - 1];
    }

private:
    LPWSTR* m_ppArgv = nullptr;       // the split arguments, null when the split failed
    int m_Count = 0;                  // entries of m_ppArgv, 0 when the split failed
    DWORD m_dwError = ERROR_SUCCESS;  // the system's error of a failed split
};

bool IsDescriptorDelimiter(wchar_t c) { return c == L'|' || c == L':' || c == L';'; }

// Fields of the event descriptor: maximal runs of non-delimiters. Stops after one field more than
// a valid descriptor holds, which is enough to reject it.
std::size_t SplitEventDescriptor(std::wstring_view descriptor, std::array<std::wstring_view, 4>& fields) {
    std::size_t count = 0;
    std::size_t position = 0;
    while (count < fields.size()) {
        while (position < descriptor.size() && IsDescriptorDelimiter(descriptor[position])) {
            ++position;
        }
        if (position == descriptor.size()) {
            break;
        }
        const std::size_t start = position;
        while (position < descriptor.size() && !IsDescriptorDelimiter(descriptor[position])) {
            ++position;
        }
        fields[count++] = descriptor.substr(start, position - start);
    }
    return count;
}

// Calls onPair(key, value) for every pair of a property or metric list, in order. The list is cut
// at ';' and the piece after the last ';' is dropped, whatever it holds; each remaining piece is
// cut at '|' and its fields are taken in pairs. These are exactly the pieces that CZString's
// Tokenize gives (an empty piece between two delimiters included), found in one pass without a
// copy per piece. A piece with an odd number of fields ends in a key without a value, which is
// skipped. Every value handed on is followed in the list by '|' or ';' (never by the end).
template <typename OnPair>
void ForEachPair(std::wstring_view list, OnPair&& onPair) {
    const std::size_t keptEnd = list.rfind(kPieceDelimiter);
    if (keptEnd == std::wstring_view::npos) {
        return;
    }
    std::size_t fieldStart = 0;
    std::size_t keyStart = 0;
    std::size_t keyEnd = 0;
    bool keyPending = false;  // a key has been read and waits for its value
    for (std::size_t i = 0; i <= keptEnd; ++i) {
        const wchar_t c = list[i];
        if (c != kFieldDelimiter && c != kPieceDelimiter) {
            continue;
        }
        if (keyPending) {
            onPair(list.substr(keyStart, keyEnd - keyStart), list.substr(keyEnd + 1, i - keyEnd - 1));
            keyPending = false;
        } else if (c == kFieldDelimiter) {
            keyStart = fieldStart;
            keyEnd = i;
            keyPending = true;
        }
        // A key that a ';' ends has no value in its piece and is dropped.
        fieldStart = i + 1;
    }
}

// The property list's quote replacement: every double quote becomes a backslash and a double
// quote. Applied per key and value, which gives the same texts as applying it to the whole list
// first, as neither character is a delimiter.
std::wstring EscapeQuotes(std::wstring_view text) {
    const auto firstQuote = std::find(text.begin(), text.end(), L'"');
    if (firstQuote == text.end()) {
        return std::wstring(text);
    }
    std::wstring escaped;
    escaped.reserve(text.size() + 8);
    escaped.append(text.begin(), firstQuote);
    for (const wchar_t c : text.substr(static_cast<std::size_t>(firstQuote - text.begin()))) {
        if (c == L'"') {
            escaped += L'\\';
        }
        escaped += c;
    }
    return escaped;
}

// The values drivers write are plain decimals: "3", "0.25", "-12.5". One with at most 15 digits
// that makes up the whole value is converted here: its digits form an integer below 2^53 and its
// scale is a power of ten up to 10^15, both exact doubles, so one correctly rounded division gives
// the correctly rounded value of the text. That is what glibc's wcstod gives; the Windows run-time's
// can be one unit in the last place off, and the correct value is kept there too. Nothing else is
// taken.
constexpr int kMaxExactDigits = 15;
constexpr std::array<double, kMaxExactDigits + 1> kPowersOfTen{1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

std::optional<double> ConvertPlainDecimal(std::wstring_view value) {
    std::size_t position = 0;
    const bool bNegative = !value.empty() && value[0] == L'-';
    if (bNegative) {
        ++position;
    }
    std::int64_t digits = 0;
    int digitCount = 0;
    int fractionDigits = 0;
    bool bPointSeen = false;
    for (; position < value.size(); ++position) {
        const wchar_t c = value[position];
        if (c >= L'0' && c <= L'9') {
            if (++digitCount > kMaxExactDigits) {
                return std::nullopt;
            }
            digits = digits * 10 + (c - L'0');
            fractionDigits += bPointSeen ? 1 : 0;
        } else if (c == L'.' && !bPointSeen) {
            bPointSeen = true;
        } else {
            return std::nullopt;
        }
    }
    if (digitCount == 0) {
        return std::nullopt;
    }
    const double magnitude =
        static_cast<double>(digits) / kPowersOfTen[static_cast<std::size_t>(fractionDigits)];
    return bNegative ? -magnitude : magnitude;
}

// wcstod in the C locale (the program sets none): leading white space skipped, the longest prefix
// that forms a number converted, the rest ignored. The value is converted where it stands in the
// argument: the delimiter after it can be part of no number, so the conversion stops there.
double ConvertMetricValue(std::wstring_view value) {
    if (const std::optional<double> plain = ConvertPlainDecimal(value)) {
        return *plain;
    }
    const wchar_t* const pStart = value.data();
    wchar_t* pEnd = nullptr;
    errno = 0;
    const double converted = std::wcstod(pStart, &pEnd);
    const int conversionError = errno;
    if (pEnd == pStart) {
        throw std::invalid_argument("metric value is not a number");
    }
    if (conversionError == ERANGE) {
        throw std::out_of_range("metric value is out of the range of a double");
    }
    return converted;
}

}  // namespace

bool Master::ParseTelemetryCommandLine(const std::wstring& commandLine, TelemetryCommand& command) {
    const ArgumentArray arguments(commandLine);
    if (!arguments.IsValid()) {
        ZDBG(kMethodName, kSourceFile,
             L"Master::SendTelemetryImpl CommandLine argument list is empty, so something wrong here...");
        // Any text splits: a split that fails is the system's failure, not bad input, and the
        // command line is kept to be tried again like an event line that could not be written.
        ZorvelUtilities::SetLastTelemetryError(arguments.Error());
        ZDBG(kMethodName, kSourceFile, L"The command line could not be split, kept to be tried again: %s",
             ZorvelUtilities::LastTelemetryErrorText());
        return false;
    }

    std::array<std::wstring_view, 4> fields;
    if (SplitEventDescriptor(arguments.At(kEventDescriptorPosition), fields) != 3) {
        ZDBG(kMethodName, kSourceFile,
             L"Master::SendTelemetry(): Something wrong in the 1st parameter of "
             L"TelemetryUtil4Driver::LaunchTelemetryHelperExe, returning False");
        return false;
    }
    command.m_EventType.assign(fields[0]);
    command.m_RunType.assign(fields[2]);

    // First occurrence of a key wins. Quotes are rare: one look over the whole list saves a look
    // over each key and value. A list written from an ordered map comes in key order, so each pair
    // is offered at the end of the map first: one comparison places a key that follows all before
    // it, any other key takes the usual search after that one comparison. The metrics alike.
    const std::wstring_view propertyList = arguments.At(kPropertyListPosition);
    const bool bHasQuotes = propertyList.find(L'"') != std::wstring_view::npos;
    ForEachPair(propertyList, [&command, bHasQuotes](std::wstring_view key, std::wstring_view value) {
        PropertyMap& properties = command.m_Properties;
        if (bHasQuotes) {
            properties.try_emplace(properties.end(), EscapeQuotes(key), EscapeQuotes(value));
        } else {
            properties.try_emplace(properties.end(), std::wstring(key), value);
        }
    });

    // Every value is converted, also for a key already present, so a bad value anywhere in the list
    // rejects the whole command line.
    ForEachPair(arguments.At(kMetricListPosition),
                [&command](std::wstring_view key, std::wstring_view value) {
                    const double converted = ConvertMetricValue(value);
                    command.m_Metrics.try_emplace(command.m_Metrics.end(), std::wstring(key), converted);
                });
    return true;
}

void Master::ResolvePrinterIdentity(TelemetryUtil& telemetry, PropertyMap& properties) {
    // With telemetry off the event is dropped: nothing is asked about its printer, not the printer
    // itself and not a name server.
    if (telemetry.IsTelemetryOff()) {
        return;
    }
    const auto printerIdEntry = properties.find(kPrinterIdKey);
    CZString address;
    if (printerIdEntry != properties.end()) {
        address = CZString(printerIdEntry->second);
    }
    if (address.IsBlank()) {
        if (printerIdEntry != properties.end()) {
            properties.erase(printerIdEntry);
        }
        return;
    }
    // From here on the entry exists; it keeps an empty value unless an identity replaces it.
    printerIdEntry->second.clear();

    PrintingDevice device;
    // Without the network the identity comes from the address alone, and nothing is cached, so
    // that a later event naming the printer asks it again.
    const bool bCanQuery = SystemLibraries::LoadNetwork();

    CZString serialNumber;
    if (const auto cached = g_SerialNumberCache.find(address); cached != g_SerialNumberCache.end()) {
        serialNumber = cached->second;
    } else if (bCanQuery) {
        device.GetDeviceSerialNumber(address, serialNumber);
        g_SerialNumberCache.emplace(address, serialNumber);
    }

    CZString dnsName;
    if (const auto cached = g_DnsNameCache.find(address); cached != g_DnsNameCache.end()) {
        dnsName = cached->second;
    } else if (bCanQuery) {
        // The boolean result is not read: only the text counts, a blank one meaning no name.
        device.ConvertIPAddressToDNS(address, dnsName);
        if (!dnsName.IsBlank() && dnsName[dnsName.GetLength() - 1] != L'.') {
            dnsName += L".";
        }
        g_DnsNameCache.emplace(address, dnsName);
    }

    CZString printerId;
    CZString printerName;
    telemetry.GetPrinterId(address, serialNumber, dnsName, printerId, printerName);
    if (!printerId.IsBlank()) {
        printerIdEntry->second = printerId.Str();
    }
    if (!printerName.IsBlank()) {
        // A printer_Id_Name from the command line stays as it was.
        properties.try_emplace(std::wstring(kPrinterIdNameKey), printerName.Str());
    }
}

bool Master::SendTelemetryImpl(const std::wstring& commandLine) {
    TelemetryCommand command;
    if (!ParseTelemetryCommandLine(commandLine, command)) {
        return false;
    }

    // One TelemetryUtil per command line, made only after a successful parse; it and the maps end
    // with this call on every path, so the library may keep no reference to them.
    TelemetryUtil telemetry;
    // Runs for every event type, also one that is not sent below.
    ResolvePrinterIdentity(telemetry, command.m_Properties);

    // A track call that wrote no event line says so, with the system's reason, and is no success:
    // the sender thread keeps the command line to try again.
    const auto reported = [](bool recorded, const wchar_t* processed, const wchar_t* eventType) {
        if (recorded) {
            ZDBG(kMethodName, kSourceFile, processed);
            // A line written into a full events file that cannot be rotated, said once per process.
            if (const CZString warning = ZorvelUtilities::TakeTelemetryFileWarning(); !warning.IsEmpty()) {
                ZDBG(kMethodName, kSourceFile, L"%s", warning);
            }
        } else {
            ZDBG(kMethodName, kSourceFile, L"Telemetry %s event Not Processed, kept to be tried again: %s",
                 eventType, ZorvelUtilities::LastTelemetryErrorText());
        }
        return recorded;
    };
    if (command.m_EventType == L"Print") {
        return reported(telemetry.TrackPrintEvent(command.m_Properties, command.m_Metrics),
                        L"Telemetry Print event Processed", L"Print");
    }
    if (command.m_EventType == L"PageView") {
        return reported(telemetry.TrackPageviewEvent(command.m_Properties, RunEventType_V3),
                        L"Telemetry PageView event Processed", L"PageView");
    }
    if (command.m_EventType == L"Run") {
        bool recorded = true;  // a run type that names no event has nothing to write
        for (const RunTypeWord& runType : kRunTypeWords) {
            if (command.m_RunType == runType.word) {
                recorded = telemetry.TrackRunEvent(command.m_Properties, runType.value);
                break;
            }
        }
        return reported(recorded, L"Telemetry Run event Processed", L"Run");
    }
    ZDBG(kMethodName, kSourceFile, L"Telemetry event is not triggered, returning false");
    return false;
}
