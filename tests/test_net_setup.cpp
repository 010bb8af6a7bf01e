// Switching the DHCP client: the checks before a start, the forked start
// script and its answer through the key pipe, and the stop.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config_fixture.h"
#include "machine_struct.h"
#include "net_setup.h"
#include "numpad.h"

namespace {

using Strings = std::vector<std::string>;

const Strings kStart = {"checkproc dhclient", "checkproc sleep", "ifconfig eth0 up", "ifconfig eth0 down",
                        "ifconfig eth0 up", "start_dhclient.sh"};

// The next byte in the key pipe, or -1 when none came in time.
int next_key(int iTimeoutMs = 15000)
{
    struct pollfd p = {keyboard.piFDPair[ZQ_INDEX], POLLIN, 0};
    unsigned char c;
    if (poll(&p, 1, iTimeoutMs) <= 0 || read(p.fd, &c, 1) != 1) return -1;
    return c;
}

class Dhcp : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        board_set_answer("start_dhclient.sh", 0, "192.168.7.20\n255.255.255.0\n192.168.7.1\n192.168.7.2\n\n");
        std::ofstream("/.hostboard/board/answers/start_dhclient.sh.delay") << "0.2\n";
    }
};

TEST_F(Dhcp, StartUpStartsOneClientAndTheLeaseComesThroughTheKeyPipe)
{
    config.ip_dhcp = 0;
    config.ip_init = 3;
    EXPECT_EQ(journal_of([] { EXPECT_EQ(set_dhcp_on(-1), 0); }, kStart.size()), kStart);
    EXPECT_EQ(next_key(), 0xF0);
    EXPECT_EQ(file_text("/tmp/dhcp.set"), "192.168.7.20\n255.255.255.0\n192.168.7.1\n192.168.7.2\n\n");
    ASSERT_TRUE(wait_until([] { return process_count("dhclient") == 1; }));
    EXPECT_EQ(config.ip_dhcp, 0) << "-1 leaves the record";
    EXPECT_EQ(config.ip_init, 3);
    EXPECT_EQ(stored_setting("network", "ip_dhcp"), "0") << "and the settings";

    EXPECT_EQ(journal_of([] { set_dhcp_on(-1); }), Strings{"checkproc dhclient"});
    EXPECT_EQ(next_key(300), -1);

    EXPECT_EQ(journal_of([] { EXPECT_EQ(set_dhcp_off(-1), 0); }),
              (Strings{"checkproc dhclient", "killall dhclient"}));
    EXPECT_TRUE(wait_until([] { return process_count("dhclient") == 0; }));
    EXPECT_EQ(journal_of([] { set_dhcp_off(-1); }), Strings{"checkproc dhclient"});
}

TEST_F(Dhcp, NoLeaseReportsFailure)
{
    board_set_answer("start_dhclient.sh", 1);
    set_dhcp_on(-1);
    EXPECT_EQ(next_key(), 0xF1);
    EXPECT_EQ(access("/tmp/dhcp.set", F_OK), -1);
}

TEST_F(Dhcp, AScriptStillWaitingStartsNothingNew)
{
    board_set_answer("checkproc.sleep", 0);
    EXPECT_EQ(journal_of([] { set_dhcp_on(-1); }), (Strings{"checkproc dhclient", "checkproc sleep"}));
}

TEST_F(Dhcp, FromTheMenuTheSettingAndTheRecordFollow)
{
    board_set_answer("checkproc.dhclient", 0);   // a client runs already
    config.ip_init = 3;
    EXPECT_EQ(journal_of([] { set_dhcp_on(0); }), Strings{"checkproc dhclient"});
    EXPECT_EQ(stored_setting("network", "ip_dhcp"), "1");
    EXPECT_EQ(config.ip_dhcp, 1);
    EXPECT_EQ(config.ip_init, 0);

    set_dhcp_off(1);
    EXPECT_EQ(stored_setting("network", "ip_dhcp"), "0");
    EXPECT_EQ(config.ip_dhcp, 0);
    EXPECT_EQ(config.ip_init, 3);
}

TEST_F(Dhcp, AMissingScriptEndsTheChildQuietly)
{
    unlink("/root/start_dhclient.sh");
    set_dhcp_on(-1);
    EXPECT_EQ(next_key(1500), -1);
}

}  // namespace
