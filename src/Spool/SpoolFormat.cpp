#include "SpoolFormat.h"

#include <zlib.h>

#include "TextEncoding.h"

namespace SpoolFormat {
namespace {

void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::uint32_t GetLittleEndian(std::string_view bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// CRC-32 of the record without its state byte and without the CRC field.
std::uint32_t RecordChecksum(std::string_view record) {
    const auto* const pBytes = reinterpret_cast<const Bytef*>(record.data());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, pBytes, 1);
    crc = crc32(crc, pBytes + 2, 6);
    crc = crc32(crc, pBytes + kRecordHeaderBytes, static_cast<uInt>(record.size() - kRecordHeaderBytes));
    return static_cast<std::uint32_t>(crc);
}

}  // namespace

std::string EncodeEntry(std::string_view id, std::wstring_view commandLine) {
    const std::u16string units = ZorvelUtilities::ToUtf16(commandLine);
    std::string record;
    record.reserve(kRecordHeaderBytes + id.size() + 2 * units.size());
    record += 'E';
    record += kPending;
    PutLittleEndian(record, static_cast<std::uint32_t>(id.size()), 2);
    PutLittleEndian(record, static_cast<std::uint32_t>(2 * units.size()), 4);
    PutLittleEndian(record, 0, 4);  // the CRC, once the rest is there
    record += id;
    for (const char16_t unit : units) {
        PutLittleEndian(record, unit, 2);
    }
    const std::uint32_t crc = RecordChecksum(record);
    for (int i = 0; i < 4; ++i) {
        record[8 + static_cast<std::size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    }
    return record;
}

Contents Parse(std::string_view bytes) {
    Contents contents;
    if (bytes.size() < kHeader.size()) {
        contents.m_HeaderTorn = kHeader.substr(0, bytes.size()) == bytes;
        return contents;
    }
    if (bytes.substr(0, kHeader.size()) != kHeader) {
        return contents;
    }
    contents.m_IsSpool = true;
    std::size_t at = kHeader.size();
    while (at < bytes.size()) {
        const std::size_t left = bytes.size() - at;
        if (left < kRecordHeaderBytes) {
            contents.m_Tail = Tail::Torn;
            break;
        }
        const std::size_t idBytes = GetLittleEndian(bytes, at + 2, 2);
        const std::size_t textBytes = GetLittleEndian(bytes, at + 4, 4);
        const bool bPlausible = bytes[at] == 'E' && idBytes >= 1 && idBytes <= kMaxIdBytes &&
                                textBytes <= kMaxCommandLineBytes && textBytes % 2 == 0;
        const std::size_t size = kRecordHeaderBytes + idBytes + textBytes;
        if (!bPlausible || size > left) {
            // A write goes out front to back, so an unfinished one leaves a plausible header whose
            // length runs past the end; an implausible header was never written as such.
            contents.m_Tail = bPlausible ? Tail::Torn : Tail::Corrupt;
            break;
        }
        const std::string_view record = bytes.substr(at, size);
        if (RecordChecksum(record) != GetLittleEndian(record, 8, 4)) {
            contents.m_Tail = size == left ? Tail::Torn : Tail::Corrupt;
            break;
        }
        Record entry;
        entry.m_Offset = at;
        entry.m_Size = size;
        entry.m_State = record[kStateOffset];
        entry.m_Id.assign(record.substr(kRecordHeaderBytes, idBytes));
        std::u16string units(textBytes / 2, u'\0');
        for (std::size_t i = 0; i < units.size(); ++i) {
            units[i] =
                static_cast<char16_t>(GetLittleEndian(record, kRecordHeaderBytes + idBytes + 2 * i, 2));
        }
        entry.m_CommandLine = ZorvelUtilities::FromUtf16(units);
        contents.m_Records.push_back(std::move(entry));
        at += size;
    }
    contents.m_ValidEnd = at;
    return contents;
}

}  // namespace SpoolFormat
