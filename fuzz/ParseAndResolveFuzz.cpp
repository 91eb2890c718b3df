// Arbitrary command lines through the event builder's parse and printer identity stage, with the
// recording doubles in place of the libraries. Besides crashes and sanitizer findings it checks:
// - the parse agrees with a literal reading of the rules on the split arguments (CZString's
//   Replace and Tokenize, every metric value converted from a copy of its own);
// - the only exceptions are the two conversion errors;
// - the identity stage's call order, its caches, and what it leaves in the property map.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

#include "CallRecorder.h"
#include "FuzzInput.h"
#include "PrinterIdentityCaches.h"
#include "TelemetryMaster.h"
#include "TelemetryUtil.h"
#include "Win32Api.h"

namespace {

// How a parse ended. kRejected stands for a false return, and the last two each stand for one
// exception type, so the real parser and the reference can be compared with a single ==.
enum class Outcome { kParsed, kRejected, kInvalidArgument, kOutOfRange };

// Aborts rather than throws: an exception could be taken by a catch block in this code and pass
// for a parse outcome, while an abort ends the run and libFuzzer keeps the input.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Copies the arguments into strings before LocalFree, because CommandLineToArgvW puts the pointers
// and the text they point at in one block, which that single call releases.
std::vector<std::wstring> Split(const std::wstring& commandLine) {
    int count = 0;
    LPWSTR* ppArgv = CommandLineToArgvW(commandLine.c_str(), &count);
    Check(ppArgv != nullptr && count >= 1);
    std::vector<std::wstring> arguments(ppArgv, ppArgv + count);
    LocalFree(ppArgv);
    return arguments;
}

// Cuts a list at ';' and each piece at '|'. The last token after the ';' cut is dropped, so a
// piece counts only when a ';' closes it: from "a|1;b|2" only "a|1" is left. An empty list returns
// before pop_back, which must not run on an empty vector.
std::vector<std::vector<CZString>> ReferencePieces(CZString list) {
    std::vector<std::vector<CZString>> pieces;
    if (list.IsEmpty()) {
        return pieces;
    }
    std::vector<CZString> cut = list.Tokenize(L';');
    cut.pop_back();
    for (const CZString& piece : cut) {
        pieces.push_back(piece.Tokenize(L'|'));
    }
    return pieces;
}

// Converts the way std::stod does: leading text that reads as a number is enough, so "12abc" gives
// 12, while "" and "abc" throw invalid_argument.
double ReferenceConversion(const CZString& value) {
    const std::wstring copy = value.Str();
    wchar_t* pEnd = nullptr;
    // wcstod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise be read as this call's.
    errno = 0;
    const double converted = std::wcstod(copy.c_str(), &pEnd);
    const int conversionError = errno;
    // An end pointer that has not moved means no digits were read. This is tested before the
    // range, so text without a number is always invalid_argument.
    if (pEnd == copy.c_str()) {
        throw std::invalid_argument("reference: not a number");
    }
    if (conversionError == ERANGE) {
        throw std::out_of_range("reference: out of range");
    }
    return converted;
}

bool IsDelimiter(wchar_t c) { return c == L'|' || c == L':' || c == L';'; }

// The rules read literally, on the arguments as CommandLineToArgvW gives them.
Outcome ReferenceParse(const std::wstring& commandLine, TelemetryCommand& command) {
    std::vector<std::wstring> arguments = Split(commandLine);
    // Missing arguments become empty strings, so the indexes 0, 2 and 3 below exist for even the
    // shortest command line. An empty property or metric list then adds nothing.
    arguments.resize(std::max<std::size_t>(arguments.size(), 4));
    std::vector<std::wstring> fields;
    const std::wstring& descriptor = arguments[0];
    // Runs of delimiters count as one, and those at either end are skipped: "|a::b;c" gives the
    // three fields a, b and c. No field can therefore be empty, and "a||c" has two fields and is
    // rejected.
    for (std::size_t i = 0; i < descriptor.size();) {
        if (IsDelimiter(descriptor[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < descriptor.size() && !IsDelimiter(descriptor[end])) {
            ++end;
        }
        fields.push_back(descriptor.substr(i, end - i));
        i = end;
    }
    if (fields.size() != 3) {
        return Outcome::kRejected;
    }
    // The middle field has to be there for the count of three, but its text goes nowhere.
    command.m_EventType = fields[0];
    command.m_RunType = fields[2];
    CZString properties(arguments[2]);
    // The quotes are escaped before the list is cut, so keys and values both carry the backslash:
    // a"b is stored as a\"b. The metric list below gets no such treatment.
    properties.Replace(L"\"", L"\\\"");
    for (const std::vector<CZString>& piece : ReferencePieces(properties)) {
        // Takes keys and values in pairs, so "a|1|b|2;" gives two entries, and a last token
        // without a partner is skipped. try_emplace keeps the first value of a repeated key.
        for (std::size_t i = 0; i + 1 < piece.size(); i += 2) {
            command.m_Properties.try_emplace(piece[i].Str(), piece[i + 1].Str());
        }
    }
    try {
        for (const std::vector<CZString>& piece : ReferencePieces(CZString(arguments[3]))) {
            for (std::size_t i = 0; i + 1 < piece.size(); i += 2) {
                // Converted before the key is looked up, so a bad value throws even when its key
                // is already in the map and the value would have been dropped.
                const double value = ReferenceConversion(piece[i + 1]);
                command.m_Metrics.try_emplace(piece[i].Str(), value);
            }
        }
    } catch (const std::invalid_argument&) {
        return Outcome::kInvalidArgument;
    } catch (const std::out_of_range&) {
        return Outcome::kOutOfRange;
    }
    return Outcome::kParsed;
}

// Stands in for the map's own ==, which would call two equal parses different as soon as a metric
// is "nan", since NaN is not equal to itself. The size test comes first so that the right iterator
// cannot run past its end while both maps are walked in step.
bool SameMetrics(const MetricMap& left, const MetricMap& right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
        const bool same = l->second == r->second || (std::isnan(l->second) && std::isnan(r->second));
        if (l->first != r->first || !same) {
            return false;
        }
    }
    return true;
}

// One pass of the identity stage; checks what it did against what the doubles were told.
void ResolveAndCheck(const PropertyMap& before, bool secondPass) {
    CallRecorder& recorder = CallRecorder::Instance();
    PropertyMap properties = before;
    TelemetryUtil telemetry;
    // The recorder keeps the calls of both passes, so the number already there marks where this
    // pass begins; the earlier names are cut off below.
    const std::size_t first = recorder.Calls().size();
    Master::ResolvePrinterIdentity(telemetry, properties);
    std::vector<std::string> names = recorder.Names();
    names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(first));

    const auto address = before.find(L"printer_Id");
    // Without a usable address the stage must not touch a device at all. A blank printer_Id is
    // removed rather than left blank, and everything else stays.
    if (address == before.end() || CZString(address->second).IsBlank()) {
        Check(names.empty());
        PropertyMap expected = before;
        expected.erase(L"printer_Id");
        Check(properties == expected);
        return;
    }
    // Nothing but the two printer keys changes.
    PropertyMap othersBefore = before;
    PropertyMap othersAfter = properties;
    for (const wchar_t* key : {L"printer_Id", L"printer_Id_Name"}) {
        othersBefore.erase(key);
        othersAfter.erase(key);
    }
    Check(othersBefore == othersAfter);
    // The first pass has filled both caches for this address, so the second may ask only for the
    // printer id, between opening and closing the device. The first pass may make lookups in
    // between, so just its two ends are fixed.
    if (secondPass) {
        Check(names == std::vector<std::string>{"PrintingDevice::PrintingDevice",
                                                "TelemetryUtil::GetPrinterId",
                                                "PrintingDevice::~PrintingDevice"});
    } else {
        Check(names.front() == "PrintingDevice::PrintingDevice" &&
              names.back() == "PrintingDevice::~PrintingDevice");
    }
    // Holds for a blank serial number too: an empty answer is cached like any other, which is what
    // keeps the second pass from asking again.
    Check(g_SerialNumberCache.count(CZString(address->second)) == 1);
    const CZString& dnsName = g_DnsNameCache.at(CZString(address->second));
    // A name that is not blank is cached with a dot at its end, so the answer "host" must not be
    // found here as plain "host".
    Check(dnsName.IsBlank() || dnsName[dnsName.GetLength() - 1] == L'.');

    const DoubleAnswers& answers = recorder.Answers();
    // A blank id, such as " ", is stored as an empty string, and at() below demands that the key
    // is still present. This differs from a blank address, which removes the key.
    const std::wstring expectedId = CZString(answers.m_PrinterId).IsBlank() ? L"" : answers.m_PrinterId;
    Check(properties.at(L"printer_Id") == expectedId);
    // A name given on the command line wins over the device's. A blank answer from the device adds
    // no key.
    if (before.count(L"printer_Id_Name") != 0) {
        Check(properties.at(L"printer_Id_Name") == before.at(L"printer_Id_Name"));
    } else if (!CZString(answers.m_PrinterName).IsBlank()) {
        Check(properties.at(L"printer_Id_Name") == answers.m_PrinterName);
    } else {
        Check(properties.count(L"printer_Id_Name") == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring commandLine = FuzzInputText(data, size);
    CallRecorder& recorder = CallRecorder::Instance();
    recorder.Reset();
    // Each input starts from empty caches, as a new master does.
    g_SerialNumberCache.clear();
    g_DnsNameCache.clear();

    TelemetryCommand command;
    Outcome outcome = Outcome::kRejected;
    // Just the two conversion errors are caught. Any other exception leaves this function and ends
    // the run as a finding.
    try {
        outcome =
            Master::ParseTelemetryCommandLine(commandLine, command) ? Outcome::kParsed : Outcome::kRejected;
    } catch (const std::invalid_argument&) {
        outcome = Outcome::kInvalidArgument;
    } catch (const std::out_of_range&) {
        outcome = Outcome::kOutOfRange;
    }
    TelemetryCommand reference;
    Check(ReferenceParse(commandLine, reference) == outcome);
    if (outcome != Outcome::kParsed) {
        return 0;
    }
    Check(command.m_EventType == reference.m_EventType && command.m_RunType == reference.m_RunType);
    Check(command.m_Properties == reference.m_Properties);
    Check(SameMetrics(command.m_Metrics, reference.m_Metrics));

    // The device's answers come from the input too: blank, plain or dotted names, blank identities.
    const auto address = command.m_Properties.find(L"printer_Id");
    if (address != command.m_Properties.end()) {
        // The last byte is part of the command text as well and is read here a second time. Bit 0
        // picks the serial number and the next three pairs of bits pick the DNS name, the id and
        // the printer name. For 0x2D that is "S-1", "host", " " and " ".
        const unsigned choice = size > 1 ? data[size - 1] : 0u;
        DoubleAnswers& answers = recorder.Answers();
        const wchar_t* const names[] = {L"", L" ", L"host", L"host."};
        answers.m_SerialNumbers[address->second] = (choice & 1u) != 0 ? L"S-1" : L"";
        answers.m_DnsNames[address->second] = names[(choice >> 1) & 3u];
        answers.m_PrinterId = names[(choice >> 3) & 3u];
        answers.m_PrinterName = names[(choice >> 5) & 3u];
    }
    // Both passes start from the parsed properties, not from the first pass's result, so the
    // second looks up the same address and can find it in the caches. Their order matters for that
    // reason.
    ResolveAndCheck(command.m_Properties, false);
    ResolveAndCheck(command.m_Properties, true);
    return 0;
}
