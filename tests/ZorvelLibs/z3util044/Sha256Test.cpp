/*
 * Checks the SHA-256 implementation against known digests, compared as lowercase hex text. One
 * table of messages drives both tests: the first hashes each message in a single call, the second
 * feeds it in pieces to a new hash object and then finishes it. As both expect the same digests, a
 * failure in the second alone points at how input is carried from one update to the next.
 */
#include "Sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const ZorvelUtilities::Sha256::Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        // The high four bits come first and zeros are kept, so 0xe3 gives "e3" and 0x0a gives
        // "0a".
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

struct Sha256Case {
    std::string m_Message;  // input
    const char* m_Digest;   // expected digest, hex
};

// FIPS 180-4 example vectors, plus lengths around the padding boundaries of a 64-byte block.
const Sha256Case kCases[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrs"
     "tn"
     "opqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
};

TEST(Sha256Test, KnownDigests) {
    for (const Sha256Case& c : kCases) {
        EXPECT_EQ(Hex(ZorvelUtilities::Sha256::Of(c.m_Message)), c.m_Digest)
            << c.m_Message.size() << " bytes";
    }
}

TEST(Sha256Test, PiecewiseUpdatesGiveTheSameDigest) {
    for (const Sha256Case& c : kCases) {
        // Pieces of 7 bytes straddle the end of a 64-byte block, 64 fills one exactly, and 65
        // spills one byte into the next.
        for (const std::size_t step : {1u, 7u, 64u, 65u}) {
            ZorvelUtilities::Sha256 hash;
            // The empty message skips this loop, which tests finishing without an update.
            for (std::size_t at = 0; at < c.m_Message.size(); at += step) {
                // The last piece may be shorter, since substr stops at the end: 65 bytes in steps
                // of 64 give 64, then 1.
                hash.Update(std::string_view(c.m_Message).substr(at, step));
            }
            EXPECT_EQ(Hex(hash.Finish()), c.m_Digest) << c.m_Message.size() << " bytes, step " << step;
        }
    }
}

}  // namespace
