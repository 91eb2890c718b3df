// SHA-256 (FIPS 180-4). Ours because no header-only implementation is packaged that the MinGW build
// could use too, and the printer identity must be the same on both targets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ZorvelUtilities {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void Update(std::string_view bytes);
    Digest Finish();  // the object is spent afterwards

    static Digest Of(std::string_view bytes);

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_State;  // running hash value H0..H7
    std::array<std::uint8_t, 64> m_Block;  // bytes of the block being filled
    std::size_t m_BlockSize = 0;           // bytes held in m_Block
    std::uint64_t m_TotalBytes = 0;        // message length so far
};

}  // namespace ZorvelUtilities
