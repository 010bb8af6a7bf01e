/*
 * Tests the crypto card functions against the board's simulated card at /dev/cryptocard, where
 * board_set_config chooses the card as A, B, L or none. cc_init opens the device, each test's
 * TearDown closes it, and a card can be switched between calls without a new init. Frames are
 * scrambled in groups: a continuation index of 0 starts a group and needs the card, while the
 * later indexes of that group still run after the card is gone. Only whole 8-byte blocks change, a
 * frame's tail bytes stay as they were, and frames shorter than 8 bytes are refused.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "cryptocard.h"

namespace {

const char* kNode = "/dev/cryptocard";

// Gives the same bytes for the same seed, taking the low byte of each Mersenne Twister draw, so a
// failing case repeats.
std::vector<unsigned char> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = (unsigned char)rng();
    return v;
}

// Scrambles or unscrambles frames one after the other as a stream does.
std::vector<std::vector<unsigned char>> run_stream(std::vector<std::vector<unsigned char>> frames, bool bEncode)
{
    // Frame i gets continuation i % CC_GROUP_FRAMES, so every CC_GROUP_FRAMES-th frame starts a
    // group. Each call must report only whole blocks: 209 bytes give 208. frames is taken by
    // value, so the caller's vectors keep the input.
    for (size_t i = 0; i < frames.size(); i++) {
        int iCont = int(i % CC_GROUP_FRAMES);
        int iSize = int(frames[i].size());
        int iDone = bEncode ? cc_encode(frames[i].data(), iSize, iCont) : cc_decode(frames[i].data(), iSize, iCont);
        EXPECT_EQ(iDone, iSize / 8 * 8) << "frame " << i;
    }
    return frames;
}

class CryptoCard : public ::testing::Test {
protected:
    void TearDown() override { cc_close(); }
};

TEST_F(CryptoCard, BoardWithoutReaderOrCard)
{
    // With no card config set, the device does not open; the functions then answer -1 or 0 without
    // reaching it.
    EXPECT_EQ(cc_init(kNode), -1);
    EXPECT_EQ(rCryptoCardInfo.cc_fd, -1);
    // Nothing reaches a closed device.
    char acNumber[12] = "";
    EXPECT_EQ(cc_cardnumber(acNumber, sizeof acNumber), -1);
    EXPECT_EQ(cc_pincheck("1234"), 0);
    EXPECT_EQ(cc_cardpresent(), 0);

    // A reader with no card opens, but encoding fails with -1 and decoding with a negative value,
    // and both leave the frame unchanged.
    board_set_config("card=none");
    ASSERT_EQ(cc_init(kNode), 0);
    EXPECT_EQ(cc_cardpresent(), 0);
    EXPECT_EQ(cc_cardnumber(acNumber, sizeof acNumber), -1);
    EXPECT_EQ(cc_pincheck("1234"), 0);
    auto frame = noise(64, 1), before = frame;
    EXPECT_EQ(cc_encode(frame.data(), 64, 0), -1);
    EXPECT_EQ(frame, before);
    EXPECT_LT(cc_decode(frame.data(), 64, 0), 0);
    EXPECT_EQ(frame, before);
    EXPECT_EQ(cc_close(), 0);
    EXPECT_EQ(rCryptoCardInfo.cc_fd, -1);
}

TEST_F(CryptoCard, CardNumberPresenceAndPin)
{
    board_set_config("card=A");
    ASSERT_EQ(cc_init(kNode), 0);
    EXPECT_EQ(cc_cardpresent(), 1);
    EXPECT_GT(strnlen(rCryptoCardInfo.acATR, sizeof rCryptoCardInfo.acATR), 0u);
    char acA[12] = "", acB[12] = "";
    ASSERT_EQ(cc_cardnumber(acA, sizeof acA), 1);
    EXPECT_EQ(cc_pincheck("1234"), 1);
    // Empty, wrong and longer PINs, including "1234" followed by 300 more characters, are all
    // refused: the PIN must match whole, not by its prefix.
    for (const std::string& sPin : std::vector<std::string>{"", "0000", "12345", "1234" + std::string(300, 'x')})
        EXPECT_EQ(cc_pincheck(sPin.c_str()), 0) << sPin.size();

    // Switching to card B needs no new init: B gives another number and refuses A's PIN.
    board_set_config("card=B");
    EXPECT_EQ(cc_cardnumber(acB, sizeof acB), 1);
    EXPECT_STRNE(acA, acB);
    EXPECT_EQ(cc_pincheck("1234"), 0);
    // The PIN is not written to the device log.
    for (auto& line : board_lines("devices"))
        EXPECT_EQ(line.find("1234"), std::string::npos) << line;
}

// Card texts longer than the buffers are cut to them and always terminated.
TEST_F(CryptoCard, LongCardTextsStayInTheirBuffers)
{
    board_set_config("card=L");
    ASSERT_EQ(cc_init(kNode), 0);
    // acATR is filled with 'x' first, so text that is not terminated would run into the old bytes.
    memset(rCryptoCardInfo.acATR, 'x', sizeof rCryptoCardInfo.acATR);
    ASSERT_EQ(cc_cardpresent(), 1);
    EXPECT_EQ(std::string(rCryptoCardInfo.acATR, strnlen(rCryptoCardInfo.acATR, sizeof rCryptoCardInfo.acATR)),
              "3B9F958131FE");
    EXPECT_LT(strnlen(rCryptoCardInfo.acATR, sizeof rCryptoCardInfo.acATR), sizeof rCryptoCardInfo.acATR);

    for (size_t uiSize : {1u, 12u, 24u, 64u}) {
        char acGuarded[80];
        memset(acGuarded, '#', sizeof acGuarded);
        ASSERT_EQ(cc_cardnumber(acGuarded, uiSize), 1) << uiSize;
        // The number has 23 digits, so a buffer of 1 gets an empty string, 12 gets 11 digits, and
        // 24 or 64 get all of it. The guard bytes from uiSize on must stay '#'.
        std::string sWant = std::string("40001234567890123456789").substr(0, uiSize - 1);
        EXPECT_EQ(std::string(acGuarded), sWant) << uiSize;
        EXPECT_EQ(std::string(acGuarded + uiSize, sizeof acGuarded - uiSize),
                  std::string(sizeof acGuarded - uiSize, '#'))
            << "nothing written past " << uiSize;
    }
}

TEST_F(CryptoCard, SizeCases)
{
    board_set_config("card=A");
    ASSERT_EQ(cc_init(kNode), 0);
    // Seven bytes are less than one block, and they are refused at a group start and within a
    // group alike, with the bytes untouched.
    for (int iCont : {0, 5}) {
        auto tiny = noise(7, 2), before = tiny;
        EXPECT_EQ(cc_encode(tiny.data(), 7, iCont), -1);
        EXPECT_EQ(cc_decode(tiny.data(), 7, iCont), -1);
        EXPECT_EQ(tiny, before);
    }
    // Eight bytes at a group start are the card's block alone.
    auto block = noise(8, 3), plain = block;
    EXPECT_EQ(cc_encode(block.data(), 8, 0), 8);
    EXPECT_NE(block, plain);
    EXPECT_EQ(cc_decode(block.data(), 8, 0), 8);
    EXPECT_EQ(block, plain);

    auto frame = noise(1041, 4), orig = frame;
    // 1041 bytes hold 130 whole blocks, 1040 bytes; the last byte passes through unchanged.
    EXPECT_EQ(cc_encode(frame.data(), 1041, 5), 1040);
    EXPECT_EQ(frame[1040], orig[1040]);
    EXPECT_NE(0, memcmp(frame.data(), orig.data(), 1040));
    EXPECT_EQ(cc_decode(frame.data(), 1041, 5), 1040);
    EXPECT_EQ(frame, orig);
}

TEST_F(CryptoCard, GroupsRoundTripOnlyWithTheSameCard)
{
    std::vector<std::vector<unsigned char>> plain;
    // The sizes include 8, 9 and 15 bytes: one block with no tail, or with a tail of 1 or 7 bytes.
    const size_t aSizes[] = {209, 418, 1045, 627, 314, 8, 9, 15};
    for (int i = 0; i < 70; i++)
        plain.push_back(noise(aSizes[i % 8], 10 + i));

    board_set_config("card=A");
    ASSERT_EQ(cc_init(kNode), 0);
    auto scrambled = run_stream(plain, true);
    for (size_t i = 0; i < plain.size(); i++) {
        size_t n = plain[i].size() / 8 * 8;
        // Each frame's whole blocks must differ from the plain bytes, and its tail must stay equal
        // to them.
        EXPECT_NE(0, memcmp(scrambled[i].data(), plain[i].data(), n)) << i;
        EXPECT_TRUE(std::equal(plain[i].begin() + n, plain[i].end(), scrambled[i].begin() + n)) << i;
    }
    EXPECT_EQ(run_stream(scrambled, false), plain);

    board_set_config("card=B");
    // Unscrambling with card B must not restore any frame of at least one block, and all but none
    // of these frames are that size.
    auto wrong = run_stream(scrambled, false);
    for (size_t i = 0; i < plain.size(); i++) {
        if (plain[i].size() >= 8) {
            EXPECT_NE(wrong[i], plain[i]) << i;
        }
    }
}

// Recordings scrambled on one device play on another: the bytes themselves
// are fixed, which round trips alone do not show (a fault in both directions
// passes them).
TEST_F(CryptoCard, ScramblingKnownAnswer)
{
    board_set_config("card=A");
    ASSERT_EQ(cc_init(kNode), 0);
    // The plain bytes i * 17 + 3 make 24 bytes, three blocks, in two identical frames; the first
    // starts a group and the second continues it.
    std::vector<unsigned char> plain(24);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = (unsigned char)(i * 17 + 3);
    const std::vector<std::vector<unsigned char>> frames = {plain, plain};
    auto hex = [](const std::vector<unsigned char>& v) {
        std::string s;
        char ac[3];
        for (unsigned char c : v)
            s += (snprintf(ac, sizeof ac, "%02x", c), ac);
        return s;
    };
    auto scrambled = run_stream(frames, true);
    // The group's start (the card's block, then the words), and a frame that continues it.
    EXPECT_EQ(hex(scrambled[0]), "260800279a0a8fb0d041c17de10c06d3148605b8f01d17c0");
    // The two expected strings differ only in their first 8 bytes; the last 16 bytes scramble
    // alike in both frames.
    EXPECT_EQ(hex(scrambled[1]), "94058539f61f09c2d041c17de10c06d3148605b8f01d17c0");
    EXPECT_EQ(run_stream(scrambled, false), frames);
}

TEST_F(CryptoCard, PulledCardFailsAtTheNextGroupStart)
{
    board_set_config("card=A");
    ASSERT_EQ(cc_init(kNode), 0);
    auto frame = noise(418, 5);
    // At the group start, 418 bytes give 416 while card A is in.
    EXPECT_EQ(cc_encode(frame.data(), 418, 0), 416);
    board_set_config("card=none");
    // The rest of the group needs no card.
    for (int iCont = 1; iCont < CC_GROUP_FRAMES; iCont++)
        EXPECT_EQ(cc_encode(frame.data(), 418, iCont), 416);
    auto before = frame;
    // The next group start fails and leaves the frame untouched; with A back in, it works again.
    EXPECT_EQ(cc_encode(frame.data(), 418, 0), -1);
    EXPECT_EQ(frame, before);
    board_set_config("card=A");
    EXPECT_EQ(cc_encode(frame.data(), 418, 0), 416);
}

}  // namespace
