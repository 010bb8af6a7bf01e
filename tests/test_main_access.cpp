#include <gtest/gtest.h>

#include <string.h>

#include "access.h"

namespace {

// The stored form must stay what the settings file and the web interface hold.
TEST(PasswordDigest, LowerCaseHexOfTheMd5Digest) {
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

TEST(PasswordDigest, BufferTooSmallOrNoTextIsRefusedAndLeftAlone) {
    char acHex[32];
    memset(acHex, 'x', sizeof acHex);
    EXPECT_EQ(password_digest("abc", acHex, sizeof acHex), -1);
    EXPECT_EQ(acHex[0], 'x');
    char acRoom[33];
    EXPECT_EQ(password_digest(nullptr, acRoom, sizeof acRoom), -1);
}

}  // namespace
