#include "SpoolFormat.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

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

bool IsIdByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// The record's size when its header can be one (kind, lengths, and, for a record found by searching
// through damage, a state that was written as one), else 0. Not yet checked: that it fits, its CRC.
std::size_t PlausibleSize(std::string_view bytes, std::size_t at, bool bInSequence) {
    if (bytes.size() - at < kRecordHeaderBytes || bytes[at] != 'E') {
        return 0;
    }
    const char state = bytes[at + kStateOffset];
    if (!bInSequence && state != kPending && state != kSettled && state != kDropped) {
        return 0;
    }
    const std::size_t idBytes = GetLittleEndian(bytes, at + 2, 2);
    const std::size_t textBytes = GetLittleEndian(bytes, at + 4, 4);
    if (idBytes < 1 || idBytes > kMaxIdBytes || textBytes > kMaxCommandLineBytes || textBytes % 2 != 0) {
        return 0;
    }
    return kRecordHeaderBytes + idBytes + textBytes;
}

// The whole record at `at`: plausible, within the bytes, an id of id bytes, and its CRC right.
// bInSequence: right behind the header or a whole record, where any state byte reads as pending.
std::optional<Record> WholeRecordAt(std::string_view bytes, std::size_t at, bool bInSequence) {
    const std::size_t size = PlausibleSize(bytes, at, bInSequence);
    if (size == 0 || size > bytes.size() - at) {
        return std::nullopt;
    }
    const std::string_view record = bytes.substr(at, size);
    const std::size_t idBytes = GetLittleEndian(record, 2, 2);
    const std::string_view id = record.substr(kRecordHeaderBytes, idBytes);
    if (!std::all_of(id.begin(), id.end(), IsIdByte) ||
        RecordChecksum(record) != GetLittleEndian(record, 8, 4)) {
        return std::nullopt;
    }
    Record entry;
    entry.m_Offset = at;
    entry.m_Size = size;
    entry.m_State = record[kStateOffset];
    entry.m_Id.assign(id);
    std::u16string units((size - kRecordHeaderBytes - idBytes) / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(GetLittleEndian(record, kRecordHeaderBytes + idBytes + 2 * i, 2));
    }
    entry.m_CommandLine = ZorvelUtilities::FromUtf16(units);
    return entry;
}

// Whether a whole record starts anywhere from `from` on.
bool NextWholeRecord(std::string_view bytes, std::size_t from) {
    for (std::size_t at = from; at < bytes.size(); ++at) {
        if (bytes[at] == 'E' && WholeRecordAt(bytes, at, false)) {
            return true;
        }
    }
    return false;
}

// A write goes out front to back, so an unfinished one leaves a plausible header whose length runs
// past the end, or a record that ends exactly at the end but whose CRC does not match yet. A power
// cut can also leave a last write's length of zeros (the file's new size reached the disk, its data
// did not): nothing the format writes starts with a zero byte, so zeros up to the end are that.
bool IsTornEnd(std::string_view bytes, std::size_t at) {
    const std::size_t left = bytes.size() - at;
    if (bytes.find_first_not_of('\0', at) == std::string_view::npos) {
        return true;
    }
    if (left < kRecordHeaderBytes) {
        return bytes[at] == 'E';
    }
    const std::size_t size = PlausibleSize(bytes, at, true);
    return size != 0 && size >= left;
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
    if (bytes.size() < kHeader.size() && kHeader.substr(0, bytes.size()) == bytes) {
        contents.m_HeaderTorn = true;
        return contents;
    }
    const bool bHeader = bytes.substr(0, kHeader.size()) == kHeader;
    // A damaged header does not make the records behind it any less whole.
    std::size_t at = bHeader ? kHeader.size() : 0;
    std::size_t damageStart = at;
    bool bInDamage = !bHeader;
    const auto endDamage = [&](std::size_t end) {
        if (bInDamage && end > damageStart) {
            contents.m_Damaged.push_back(Damage{damageStart, end - damageStart});
        }
        bInDamage = false;
    };
    while (at < bytes.size()) {
        if (std::optional<Record> record = WholeRecordAt(bytes, at, !bInDamage)) {
            endDamage(at);
            at += record->m_Size;
            contents.m_Records.push_back(std::move(*record));
            continue;
        }
        if (!bInDamage) {
            // No whole record here. An unfinished last write leaves the start of one at the very
            // end; anything else is damage, skipped up to the next whole record.
            if (IsTornEnd(bytes, at) && !NextWholeRecord(bytes, at + 1)) {
                contents.m_Tail = Tail::Torn;
                break;
            }
            bInDamage = true;
            damageStart = at;
        }
        ++at;
    }
    if (contents.m_Tail == Tail::Torn) {
        contents.m_ValidEnd = at;
    } else {
        endDamage(bytes.size());
        contents.m_ValidEnd = bytes.size();
    }
    contents.m_IsSpool = bHeader || !contents.m_Records.empty();
    contents.m_HeaderDamaged = !bHeader && contents.m_IsSpool;
    if (!contents.m_IsSpool) {
        contents.m_Damaged.clear();  // not a spool file at all: nothing in it is damage
    }
    return contents;
}

}  // namespace SpoolFormat
