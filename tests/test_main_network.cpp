// The cable check: what the kernel log says after eth0's down and up, the
// flag and the info line, and the network applied again once the cable is back.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "home.h"
#include "machine_struct.h"
#include "network.h"
#include "timer.h"

namespace {

using Strings = std::vector<std::string>;

class Cable : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        set_setting("network", "ip_address", "10.9.0.5");
        set_setting("network", "ip_subnet", "255.255.0.0");
        set_setting("network", "ip_gateway", "10.9.0.1");
        rMainInfo.acInfoLine[0] = '\0';
        rMainInfo.usPrio = 0;
    }
    static void plug(bool bIn) { std::ofstream("/.hostboard/board/cable") << (bIn ? "plugged\n" : "unplugged\n"); }
};

std::string default_route()
{
    FILE* p = popen("ip -4 route show default", "r");
    char acLine[128] = "";
    if (p && !fgets(acLine, sizeof acLine, p)) acLine[0] = '\0';
    if (p) pclose(p);
    std::string s(acLine);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

const char* const kCableTest = "dmesg -c | tail -1 | grep \"No network cable\" > /tmp/.tmp";

TEST_F(Cable, TheFlagFollowsTheKernelLogWithItsInfoLine)
{
    struct Case {
        int iFlag;
        bool bPlugged;
        int iFlagAfter;
        const char* pcInfo;
    } cases[] = {
        {1, true, 0, "Network cable attached     "},
        {1, false, 1, ""},
        {0, false, 1, "Network cable detached      "},
        {0, true, 0, ""},
    };
    for (const Case& c : cases) {
        rMainInfo.acInfoLine[0] = '\0';
        rMainInfo.usPrio = 0;
        config.ip_nocable = (unsigned char)c.iFlag;
        plug(c.bPlugged);
        rNetworkTimer.reset(1);
        Strings lines = journal_of([] { EXPECT_EQ(network_check(nullptr), 0); });
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(Strings(lines.begin(), lines.begin() + 3),
                  (Strings{"ifconfig eth0 down", "ifconfig eth0 up", kCableTest}));
        EXPECT_EQ(config.ip_nocable, c.iFlagAfter) << c.iFlag << c.bPlugged;
        EXPECT_EQ(std::string(rMainInfo.acInfoLine), c.pcInfo) << c.iFlag << c.bPlugged;
        EXPECT_GE(rNetworkTimer.ms_left(), 58000) << "re-armed for a minute";
    }
}

TEST_F(Cable, BackAgainTheAddressAndTheRouteAreApplied)
{
    config.ip_nocable = 1;
    plug(true);
    Strings lines = journal_of([] { network_check(nullptr); });
    ASSERT_GT(lines.size(), 3u);
    Strings again(lines.begin() + 3, lines.end());
    EXPECT_NE(std::find(again.begin(), again.end(), "route add default gw 10.9.0.1"), again.end());
    EXPECT_NE(std::find_if(again.begin(), again.end(),
                           [](const std::string& l) { return l.rfind("ifconfig eth0 10.9.0.5 ", 0) == 0; }),
              again.end());
    EXPECT_EQ(default_route(), "default via 10.9.0.1 dev eth0");
}

}  // namespace
