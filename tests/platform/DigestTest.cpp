/*
 * Checks the digests and the CRC against well-known values. Each digest case runs through the
 * incremental class, the file reader and the one-shot functions, which must all agree; the CRC is
 * also checked when continued across two calls.
 */
#include <gtest/gtest.h>

#include "platform/Digest.h"
#include "platform/FileOperations.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;

TEST(DigestTest, KnownVectors) {
    struct Case {
        DigestAlgorithm algorithm;
        std::string input, hex;
    };
    // Exactly 15,625 blocks of 64 bytes, so SHA-1 has to put its padding in a block of its own.
    const std::string million(1000000, 'a');
    const std::vector<Case> cases = {
        {DigestAlgorithm::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestAlgorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {DigestAlgorithm::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestAlgorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlgorithm::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestAlgorithm::md5, "The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        Digest incremental(c.algorithm);
        // Split updates give the same digest as one.
        incremental.update(c.input.data(), c.input.size() / 3);
        // The cut falls at a third of the length: "abc" goes in as "a" and "bc". The million bytes
        // are cut at 333,333, which is 21 bytes into a block, so a partly filled block must carry
        // over. An empty input makes two updates of zero bytes.
        incremental.update(bytes_from_string(c.input.substr(c.input.size() / 3)));
        EXPECT_EQ(incremental.finishHex(), c.hex);
        // The same file is replaced for each case, so nothing of a longer earlier input may remain
        // in it.
        write_file(dir / "f", c.input);
        EXPECT_EQ(file_digest_hex(c.algorithm, dir / "f"), c.hex);
        Bytes bytes = bytes_from_string(c.input);
        switch (c.algorithm) {
        case DigestAlgorithm::sha1:
            EXPECT_EQ(sha1_hex(bytes), c.hex);
            EXPECT_EQ(sha1_hex(std::string_view(c.input)), c.hex);
            break;
        case DigestAlgorithm::sha256:
            EXPECT_EQ(sha256_hex(bytes), c.hex);
            EXPECT_EQ(sha256_hex(std::string_view(c.input)), c.hex);
            break;
        case DigestAlgorithm::md5: EXPECT_EQ(md5_hex(bytes), c.hex); break;
        }
    }
    EXPECT_EQ(Digest(DigestAlgorithm::sha256).finish().size(), 32u);
}

TEST(DigestTest, Crc32AndFileErrors) {
    EXPECT_EQ(crc32(Bytes{}), 0u);
    EXPECT_EQ(crc32(bytes_from_string("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32(bytes_from_string("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
    // The finished CRC of "1234" is passed on as it is to continue with "56789"; the caller
    // needn't invert it in between.
    auto part = crc32("1234", 4);
    EXPECT_EQ(crc32("56789", 5, part), 0xCBF43926u);
    TempDir dir;
    // A missing file and a folder both throw, so neither can be mistaken for an empty file, which
    // has a valid digest.
    EXPECT_THROW(file_digest_hex(DigestAlgorithm::sha1, dir / "missing.bin"), FileOperationError);
    EXPECT_THROW(file_digest_hex(DigestAlgorithm::sha1, dir.path()), FileOperationError);
}
