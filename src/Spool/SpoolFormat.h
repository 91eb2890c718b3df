// The bytes of a spool file (docs/SPOOL.md): an 8-byte header, then entry records, each written
// whole with one write and never moved:
//
//   offset  size  field
//   0       1     'E'
//   1       1     state: 'P' pending, 'S' settled, 'D' dropped (rewritten in place, one byte)
//   2       2     id length in bytes, little-endian (1..kMaxIdBytes)
//   4       4     command line length in bytes, little-endian (UTF-16LE, even)
//   8       4     CRC-32 of every byte of the record but the state and the CRC itself
//   12      ...   id (ASCII), then the command line (UTF-16LE)
//
// The CRC makes a torn or overwritten record show. Reading skips what is not a whole record and
// goes on at the next whole one: damage in one record never costs the records behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace SpoolFormat {

inline constexpr std::string_view kHeader{"ZSPOOL1\n", 8};
inline constexpr std::size_t kRecordHeaderBytes = 12;
inline constexpr std::size_t kStateOffset = 1;  // of the state byte within its record
inline constexpr std::size_t kMaxIdBytes = 255;
// The longest command line there is: the channel's limit, and Windows' own for a whole command line
// (32,767 units). A record that claims more is damage.
inline constexpr std::size_t kMaxCommandLineBytes = 2 * 32767;

inline constexpr char kPending = 'P';
inline constexpr char kSettled = 'S';
inline constexpr char kDropped = 'D';

struct Record {
    std::uint64_t m_Offset = 0;  // of its first byte in the file
    std::size_t m_Size = 0;      // bytes, header included
    char m_State = kPending;     // kPending, kSettled or kDropped (any other byte reads as pending)
    std::string m_Id;            // the entry's id
    std::wstring m_CommandLine;  // the command line as taken
};

enum class Tail {
    Clean,  // every byte up to the end belongs to a whole record or to damage
    Torn,   // after the last whole record, the start of one that did not finish: an unfinished write
};

// Bytes between whole records that are none: skipped, to be reported.
struct Damage {
    std::uint64_t m_Offset = 0;  // of the first byte skipped
    std::uint64_t m_Bytes = 0;   // how many
};

struct Contents {
    bool m_IsSpool = false;         // the header is there, or whole records are (false also for a file
                                    // shorter than the header)
    bool m_HeaderTorn = false;      // shorter than the header, but what is there is its start
    bool m_HeaderDamaged = false;   // the header is not there, yet whole records are
    std::vector<Record> m_Records;  // the whole records, in file order
    std::vector<Damage> m_Damaged;  // what was skipped to reach them, in file order
    std::uint64_t m_ValidEnd = 0;   // where a torn end starts; the file's size when there is none
    Tail m_Tail = Tail::Clean;      // what follows
};

// A pending entry record. The id must be 1..kMaxIdBytes bytes and the command line at most
// kMaxCommandLineBytes in UTF-16 (the caller checks).
std::string EncodeEntry(std::string_view id, std::wstring_view commandLine);

// The records of a spool file's bytes; never throws on any input but for lack of memory.
Contents Parse(std::string_view bytes);

}  // namespace SpoolFormat
