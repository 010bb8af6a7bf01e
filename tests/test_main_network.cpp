// The network time fetch: when it runs or is put off, what the clock and the
// clock chip get, the stop key and the retry. The cable check: what the
// kernel log says after eth0's down and up, the flag and the info line, and
// the network applied again once the cable is back.
#include <gtest/gtest.h>

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "activity.h"
#include "home.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "network.h"
#include "numpad.h"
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
    if (p && !fgets(acLine, sizeof acLine, p))
        acLine[0] = '\0';
    if (p)
        pclose(p);
    std::string s(acLine);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// ---- network time ----

class NetworkTime : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        playmode = PLAYMODE_IDLE;
        current_menu = &menudummy;
        current_bottom = &bottom_menu_default;
        config.ip_init = 3;
        rMainInfo.acInfoLine[0] = '\0';
        rMainInfo.usPrio = 0;
        set_setting("network", "timeserver", "192.168.7.99");
        while (keyboard.key_is_pressed())
            keyboard.getche();
        // The client's scripted answers and the board's device log outlive a
        // case run in the same process.
        for (const char* pcPart : {"status", "out", "time", "delay"})
            unlink(("/.hostboard/board/answers/ntpclient." + std::string(pcPart)).c_str());
        uiDeviceLinesBefore = board_lines("devices").size();
    }
    void TearDown() override { playmode = PLAYMODE_IDLE; }

    size_t uiDeviceLinesBefore = 0;

    // The server's answer: a time and the client's exit status.
    static void answer(time_t rTime, int iStatus, double dDelay = 0)
    {
        board_set_answer("ntpclient", iStatus);
        std::ofstream("/.hostboard/board/answers/ntpclient.time") << rTime << "\n";
        if (dDelay > 0)
            std::ofstream("/.hostboard/board/answers/ntpclient.delay") << dDelay << "\n";
    }
    // The clock chip writes since the case began.
    Strings clock_chip_writes() const
    {
        Strings writes;
        Strings lines = board_lines("devices");
        for (size_t i = uiDeviceLinesBefore; i < lines.size(); i++)
            if (lines[i].find("DS1337_SET_") != std::string::npos)
                writes.push_back(lines[i]);
        return writes;
    }
    static int due_in() { return timeserver_timer.time_end - (int)(mono_ms() / 1000); }
};

std::string hex_word(unsigned a, unsigned b, unsigned c)
{
    char ac[16];
    snprintf(ac, sizeof ac, "0x%X", a | b << 8 | c << 16);
    return ac;
}

TEST_F(NetworkTime, TheClockAndTheClockChipFollowTheServer)
{
    const time_t rServer = 1931234567;  // in 2031
    answer(rServer, 0);
    Strings lines = journal_of([] { EXPECT_EQ(network_timeupdate(nullptr), 0); });
    EXPECT_EQ(lines, Strings{"ntpclient -h '192.168.7.99' -s > /dev/null"});
    EXPECT_LE(std::abs((long)(time(nullptr) - rServer)), 5L);
    struct tm rLocal;
    time_t rNow = time(nullptr);
    localtime_r(&rNow, &rLocal);
    Strings writes = clock_chip_writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], "/dev/time DS1337_SET_DATE " + hex_word(rLocal.tm_mday, rLocal.tm_mon + 1, rLocal.tm_year));
    EXPECT_NEAR(due_in(), 28800, 5);
    EXPECT_STREQ(rMainInfo.acInfoLine, "");
}

// Without a server the check comes again hourly too, so that one set later is asked.
TEST_F(NetworkTime, FailuresOrNoServerLeaveTheClockAloneAndComeAgainHourly)
{
    // The longest name the setting holds is asked; a longer one is told of.
    const std::string s64 = "t." + std::string(62, 'x'), s65 = s64 + "y";
    struct Case {
        const char* pcServer;
        int iStatus;
        double dDelay;
        const char* pcKeys;
        size_t uiCommands;
        const char* pcInfo;
    } cases[] = {
        {"192.168.7.99", 1, 0, "", 1, "Failed to update time"},
        // the stop key during the fetch: the client is killed, nothing said
        {"192.168.7.99", 0, 30, "S", 1, ""},
        // a name that needs quoting is one argument
        {"time'; reboot #", 1, 0, "", 1, "Failed to update time"},
        {"", 0, 0, "", 0, ""},
        {"a.b.c", 0, 0, "", 0, ""},
        {s64.c_str(), 1, 0, "", 1, "Failed to update time"},
        {s65.c_str(), 0, 0, "", 0, "Failed to update time"},
    };
    for (const Case& c : cases) {
        set_setting("network", "timeserver", c.pcServer);
        answer(1931234567, c.iStatus, c.dDelay);
        rMainInfo.acInfoLine[0] = '\0';
        timeserver_timer.reset(-5);
        time_t rBefore = time(nullptr);
        for (char k : std::string(c.pcKeys))
            keyboard.press_key((unsigned char)k);
        Strings lines = journal_of([] { network_timeupdate(nullptr); });
        EXPECT_LE(std::abs((long)(time(nullptr) - rBefore)), 40L) << c.pcServer;
        EXPECT_TRUE(clock_chip_writes().empty()) << c.pcServer;
        size_t uiNtp = 0;
        for (auto& l : lines)
            uiNtp += l.rfind("ntpclient ", 0) == 0;
        EXPECT_EQ(uiNtp, c.uiCommands) << c.pcServer;
        EXPECT_STREQ(rMainInfo.acInfoLine, c.pcInfo) << c.pcServer;
        EXPECT_NEAR(due_in(), 3600, 5) << c.pcServer;
        EXPECT_EQ(process_count("ntpclient"), 0) << c.pcServer;
        unlink("/.hostboard/board/answers/ntpclient.delay");
    }
    EXPECT_EQ(journal_of([] {
                  set_setting("network", "timeserver", "time'; reboot #");
                  network_timeupdate(nullptr);
              }),
              Strings{"ntpclient -h 'time'\\''; reboot #' -s > /dev/null"});
}

TEST_F(NetworkTime, PutOffByAMinuteWhileBusyAwayOrWithoutAddress)
{
    static linkedlist rPage;
    struct Case {
        int iPlaymode;
        linkedlist* prMenu;
        int iInit;
    } cases[] = {
        {PLAYMODE_RECORDING, &menudummy, 3},
        {PLAYMODE_PLAYING, &menudummy, 3},
        {PLAYMODE_IDLE, &rPage, 3},
        {PLAYMODE_IDLE, &menudummy, 0},
    };
    answer(1931234567, 0);
    for (const Case& c : cases) {
        playmode = c.iPlaymode;
        current_menu = c.prMenu;
        config.ip_init = (unsigned char)c.iInit;
        EXPECT_TRUE(journal_of([] { network_timeupdate(nullptr); }).empty());
        EXPECT_NEAR(due_in(), 60, 2);
    }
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
        auto tStart = std::chrono::steady_clock::now();
        Strings lines = journal_of([] { EXPECT_EQ(network_check(nullptr), 0); });
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(Strings(lines.begin(), lines.begin() + 3),
                  (Strings{"ifconfig eth0 down", "ifconfig eth0 up", kCableTest}));
        EXPECT_EQ(config.ip_nocable, c.iFlagAfter) << c.iFlag << c.bPlugged;
        EXPECT_EQ(std::string(rMainInfo.acInfoLine), c.pcInfo) << c.iFlag << c.bPlugged;
        // A minute from the check in whole seconds, less what a busy PC took
        // since it began.
        long long llLeft = rNetworkTimer.ms_left();
        long long llSpent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
        EXPECT_GE(llLeft, 59000 - llSpent - 50) << "re-armed for a minute";
    }
}

// The static address and its route, or a lease's route, come back as they
// were; a lease still to come brings its own.
TEST_F(Cable, BackAgainTheAddressAndTheRouteAreApplied)
{
    struct Case {
        int iDhcp;
        int iInit;
        bool bAddress;  // the static address applied again
        const char* pcRoute;
    } cases[] = {
        {0, 3, true, "default via 10.9.0.1 dev eth0"},
        {1, 3, false, "default via 10.9.0.1 dev eth0"},
        {1, 0, false, ""},
    };
    pid_t iClient = start_named("dhclient");  // the lease's client runs
    for (const Case& c : cases) {
        set_setting("network", "ip_dhcp", c.iDhcp ? "1" : "0");
        config.ip_dhcp = (unsigned char)c.iDhcp;
        config.ip_init = (unsigned char)c.iInit;
        ASSERT_EQ(system("ifconfig eth0 10.9.0.5 netmask 255.255.0.0 up && ip route replace default via 10.9.0.1"), 0);
        config.ip_nocable = 1;
        plug(true);
        Strings lines = journal_of([] { network_check(nullptr); });
        ASSERT_GE(lines.size(), 3u);
        Strings again(lines.begin() + 3, lines.end());
        EXPECT_EQ(std::find(again.begin(), again.end(), "route add default gw 10.9.0.1") != again.end(),
                  c.pcRoute[0] != '\0')
            << c.iDhcp << c.iInit;
        EXPECT_EQ(std::find_if(again.begin(), again.end(),
                               [](const std::string& l) { return l.rfind("ifconfig eth0 10.9.0.5 ", 0) == 0; }) !=
                      again.end(),
                  c.bAddress)
            << c.iDhcp << c.iInit;
        EXPECT_EQ(default_route(), c.pcRoute) << c.iDhcp << c.iInit;
    }
    kill(iClient, SIGKILL);
    waitpid(iClient, nullptr, 0);
}

}  // namespace
