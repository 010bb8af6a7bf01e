#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "access.h"
#include "machine_struct.h"
#include "numpad.h"

namespace {

// The stored form must stay what the settings file and the web interface hold.
TEST(PasswordDigest, LowerCaseHexOfTheMd5Digest)
{
    struct {
        const char* pcText;
        const char* pcHex;
    } kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const auto& c : kCases) {
        char acHex[33];
        memset(acHex, 'x', sizeof acHex);
        ASSERT_EQ(password_digest(c.pcText, acHex, sizeof acHex), 0) << c.pcText;
        EXPECT_STREQ(acHex, c.pcHex);
    }
}

TEST(PasswordDigest, BufferTooSmallOrNoTextIsRefusedAndLeftAlone)
{
    char acHex[32];
    memset(acHex, 'x', sizeof acHex);
    EXPECT_EQ(password_digest("abc", acHex, sizeof acHex), -1);
    EXPECT_EQ(acHex[0], 'x');
    char acRoom[33];
    EXPECT_EQ(password_digest(nullptr, acRoom, sizeof acRoom), -1);
}

// The typed text's digest against the stored one; a stored value that is no
// digest never matches.
TEST(PasswordCheck, OnlyTheTextOfTheStoredDigestOpens)
{
    const std::string s16 = "adadadadadadadad";
    const std::string sTyped16 = "2323232323232323";
    struct {
        std::string sStored;  // the text whose digest is stored, or the stored value itself
        bool bDigest;
        std::string sKeys;
        int iWant;
    } kCases[] = {
        {"be", true, "2233!", 1},
        {"be", true, "223!", 0},
        {"be", true, "2233%", 0},
        {"be", true, "!", 0},
        {"", true, "!", 1},
        {"", true, "2!", 0},
        {s16, true, sTyped16 + "!", 1},
        {s16 + "a", true, sTyped16 + "2!", 0},
        {"*", false, "!", 0},
        {"", false, "!", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sKeys);
        if (c.bDigest)
            ASSERT_EQ(password_digest(c.sStored.c_str(), config.acPassword, sizeof config.acPassword), 0);
        else
            strcpy(config.acPassword, c.sStored.c_str());
        for (char k : c.sKeys)
            keyboard.press_key((unsigned char)k);
        EXPECT_EQ(security_password_check(nullptr), c.iWant);
        EXPECT_FALSE(keyboard.key_is_pressed());
    }
}

}  // namespace
