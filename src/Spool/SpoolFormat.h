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
// The CRC makes a torn or overwritten record show: reading stops at the first record that is not
// whole, and everything from there on is ignored.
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
// Larger than any command line the channel carries (32,767 units), and the spool's byte bound.
inline constexpr std::size_t kMaxCommandLineBytes = 16u * 1024 * 1024;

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
    Clean,    // every byte belongs to a whole record
    Torn,     // the last record is incomplete or damaged: a write that did not finish
    Corrupt,  // a damaged record with more bytes behind it: not the end of a write
};

struct Contents {
    bool m_IsSpool = false;         // the header is there (false also for a file shorter than it)
    bool m_HeaderTorn = false;      // shorter than the header, but what is there is its start
    std::vector<Record> m_Records;  // the whole records, in file order
    std::uint64_t m_ValidEnd = 0;   // where the whole records end
    Tail m_Tail = Tail::Clean;      // what follows them
};

// A pending entry record. The id must be 1..kMaxIdBytes bytes and the command line at most
// kMaxCommandLineBytes in UTF-16 (the caller checks).
std::string EncodeEntry(std::string_view id, std::wstring_view commandLine);

// The records of a spool file's bytes; never throws on any input but for lack of memory.
Contents Parse(std::string_view bytes);

}  // namespace SpoolFormat
