// The network setup pages, the address editors and the root password, and
// switching the DHCP client: the checks before a start, the forked start
// script and its answer through the key pipe, and the stop.
#include <gtest/gtest.h>

#include <libintl.h>
#include <locale.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config_fixture.h"
#include "framebuffer.h"
#include "lcd_decode.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "net_setup.h"
#include "network.h"
#include "panel_fixture.h"
#include "timer.h"
#include "write_email.h"
#include "numpad.h"

extern std::string latest_recording;

namespace {

using Strings = std::vector<std::string>;

// The commands one DHCP start runs, in order: the interface up, down and up again, then the start
// script. The first test waits for exactly this many journal entries.
const Strings kStart = {"ifconfig eth0 up", "ifconfig eth0 down", "ifconfig eth0 up", "start_dhclient.sh"};

// The next byte in the key pipe, or -1 when none came in time.
int next_key(int iTimeoutMs = 15000)
{
    // Only the ZQ_INDEX end of the key pipe is watched, and only for readable data.
    struct pollfd p = {keyboard.piFDPair[ZQ_INDEX], POLLIN, 0};
    unsigned char c;
    // A timeout, a poll error and a read that gets no byte all give -1. Because c is unsigned, a
    // real byte comes back as 0 to 255 and never collides with -1.
    if (poll(&p, 1, iTimeoutMs) <= 0 || read(p.fd, &c, 1) != 1)
        return -1;
    return c;
}

// Each DHCP case starts with fresh databases and a start script that succeeds with a full lease.
class Dhcp : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        // Exit code 0, then address, mask, gateway and DNS, one per line. The first test expects
        // this exact text in /tmp/dhcp.set.
        board_set_answer("start_dhclient.sh", 0, "192.168.7.20\n255.255.255.0\n192.168.7.1\n192.168.7.2\n\n");
        // The answer waits 0.2 s. The stop-while-waiting test raises it to 1.5 so that a sleep
        // process is there to count and kill.
        std::ofstream("/.hostboard/board/answers/start_dhclient.sh.delay") << "0.2\n";
    }
};

TEST_F(Dhcp, StartUpStartsOneClientAndTheLeaseComesThroughTheKeyPipe)
{
    config.ip_dhcp = 0;
    config.ip_init = 3;
    // journal_of is given kStart.size() so that it waits for all four commands, including the
    // script started later from the forked child.
    EXPECT_EQ(journal_of([] { EXPECT_EQ(set_dhcp_on(-1), 0); }, kStart.size()), kStart);
    EXPECT_EQ(next_key(), 0xF0);
    EXPECT_EQ(file_text("/tmp/dhcp.set"), "192.168.7.20\n255.255.255.0\n192.168.7.1\n192.168.7.2\n\n");
    ASSERT_TRUE(wait_until([] { return process_count("dhclient") == 1; }));
    EXPECT_EQ(config.ip_dhcp, 0) << "-1 leaves the record";
    EXPECT_EQ(config.ip_init, 3);
    EXPECT_EQ(stored_setting("network", "ip_dhcp"), "0") << "and the settings";

    // A second start while a client runs issues no command, and the next check finds no byte
    // within 300 ms.
    EXPECT_EQ(journal_of([] { set_dhcp_on(-1); }), Strings{});
    EXPECT_EQ(next_key(300), -1);

    // A stop runs one killall. A second stop, with no client left, runs nothing.
    EXPECT_EQ(journal_of([] { EXPECT_EQ(set_dhcp_off(-1), 0); }), Strings{"killall dhclient"});
    EXPECT_TRUE(wait_until([] { return process_count("dhclient") == 0; }));
    EXPECT_EQ(journal_of([] { set_dhcp_off(-1); }), Strings{});
}

TEST_F(Dhcp, NoLeaseReportsFailure)
{
    // Exit code 1 with no lease text: the pipe gets 0xF1, and no /tmp/dhcp.set is written.
    board_set_answer("start_dhclient.sh", 1);
    set_dhcp_on(-1);
    ASSERT_TRUE(run_jobs());
    EXPECT_EQ(next_key(), 0xF1);
    EXPECT_EQ(access("/tmp/dhcp.set", F_OK), -1);
}

TEST_F(Dhcp, SwitchedOffWhileAStartWaitsNoLeaseAndNoClientCome)
{
    // With a 1.5 s delay the script is still waiting, as a sleep process, when the stop comes.
    std::ofstream("/.hostboard/board/answers/start_dhclient.sh.delay") << "1.5\n";
    set_dhcp_on(-1);
    ASSERT_TRUE(run_jobs());
    ASSERT_TRUE(wait_until([] { return process_count("sleep") == 1; }));
    set_dhcp_off(-1);
    EXPECT_TRUE(wait_until([] { return process_count("sleep") == 0; }));
    // 3 s is well past the 1.5 s delay, so a byte that was still coming would have arrived by
    // then.
    EXPECT_EQ(next_key(3000), -1);
    EXPECT_EQ(access("/tmp/dhcp.set", F_OK), -1);
    EXPECT_EQ(process_count("dhclient"), 0);
    // Started again, it runs to its lease.
    set_dhcp_on(-1);
    ASSERT_TRUE(run_jobs());
    EXPECT_EQ(next_key(), 0xF0);
}

// Switched off before its turn among the lane's commands: it never starts.
TEST_F(Dhcp, SwitchedOffBeforeItsTurnNeverStarts)
{
    set_dhcp_on(-1);
    set_dhcp_off(-1);
    // Only the first command of the start got out. The rest of kStart and the script were dropped
    // by the stop that came before their turn.
    EXPECT_EQ(journal_of([] {}), Strings{"ifconfig eth0 up"});
    EXPECT_EQ(next_key(1500), -1);
}

TEST_F(Dhcp, AScriptStillWaitingStartsNothingNew)
{
    // A running process named sleep counts as a start still waiting. It is killed and reaped
    // afterwards so later cases do not count it.
    pid_t iSleep = start_named("sleep");
    EXPECT_EQ(journal_of([] { set_dhcp_on(-1); }), Strings{});
    kill(iSleep, SIGKILL);
    waitpid(iSleep, nullptr, 0);
}

TEST_F(Dhcp, FromTheMenuTheSettingAndTheRecordFollow)
{
    // A dhclient already runs, so switching on from the menu stores and records the choice but
    // issues no command.
    pid_t iClient = start_named("dhclient");  // a client runs already
    config.ip_init = 3;
    EXPECT_EQ(journal_of([] { set_dhcp_on(0); }), Strings{});
    EXPECT_EQ(stored_setting("network", "ip_dhcp"), "1");
    EXPECT_EQ(config.ip_dhcp, 1);
    // Switching on from the menu clears ip_init from 3 to 0, and switching off brings back 3.
    EXPECT_EQ(config.ip_init, 0);

    // The client is stopped.
    EXPECT_EQ(journal_of([] { set_dhcp_off(1); }), Strings{"killall dhclient"});
    EXPECT_EQ(stored_setting("network", "ip_dhcp"), "0");
    EXPECT_EQ(config.ip_dhcp, 0);
    EXPECT_EQ(config.ip_init, 3);
    // killall ended the client started here; reaping it keeps it out of later process counts.
    waitpid(iClient, nullptr, 0);
}

TEST_F(Dhcp, AMissingScriptEndsTheChildQuietly)
{
    // Without the script the child sends nothing: no success byte and no failure byte within 1.5
    // s.
    unlink("/root/start_dhclient.sh");
    set_dhcp_on(-1);
    ASSERT_TRUE(run_jobs());
    EXPECT_EQ(next_key(1500), -1);
}

// ---- the pages ----

Strings entries(const linkedlist& rList)
{
    Strings names;
    // Stops at a null link or after list_length nodes, whichever comes first.
    tNode* p = rList.start;
    for (int i = 0; p && i < rList.list_length; i++, p = p->next)
        names.push_back(p->name);
    return names;
}

// The two helpers prefix the marker bytes the switch pages put before an entry. The tests use on()
// for the entry that matches the state in force.
std::string on(const std::string& s)
{
    return "\x16" + s;
}
std::string off(const std::string& s)
{
    return "\x15" + s;
}

// Each page case starts at the main menu with DHCP off and ip_init at 3. Keys left in the pipe are
// drained so they cannot feed the next editor.
class Pages : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        menu_init_main();
        config.ip_dhcp = 0;
        config.ip_init = 3;
        while (keyboard.key_is_pressed())
            keyboard.getche();
    }
};

// One address editor case: the setting it edits, the value stored before, the DHCP record, the
// keys queued before the editor runs, the value stored after and the commands expected in the
// journal.
struct AddressCase {
    const char* pcName;
    int (*pfEditor)(void*);
    const char* pcField;
    const char* pcStored;
    int iDhcp;
    const char* pcKeys;
    const char* pcAfter;
    Strings commands;
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.pcName;
}

class AddressEditor : public Pages, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressEditor, StoresAndAppliesOnlyWhatOkLeaves)
{
    const AddressCase& c = GetParam();
    set_setting("network", c.pcField, c.pcStored);
    config.ip_dhcp = (unsigned char)c.iDhcp;
    // The keys are queued first; the editor then reads them as it runs and returns 0.
    press(c.pcKeys);
    EXPECT_EQ(journal_of([&] { EXPECT_EQ(c.pfEditor(nullptr), 0); }), c.commands);
    EXPECT_EQ(stored_setting("network", c.pcField), c.pcAfter);
}

// Twelve digits give four three-digit octets: "010000007005" becomes 10.0.7.5. A mask may reach
// 255, but a DNS entry of all 255 is not taken: OK leaves the box open, and the following cancel
// keeps 1.1.1.1. Only address and gateway changes issue commands.
INSTANTIATE_TEST_SUITE_P(
    Network, AddressEditor,
    ::testing::Values(
        AddressCase{"Address",
                    ip_field_ip_wrapper,
                    "ip_address",
                    "",
                    0,
                    "010000007005!",
                    "10.0.7.5",
                    {"ifconfig eth0 10.0.7.5"}},
        AddressCase{"Gateway",
                    ip_field_gateway_wrapper,
                    "ip_gateway",
                    "10.0.0.9",
                    0,
                    "$$$$$$$$$$$1!",
                    "10.0.0.1",
                    {"route del default", "route add default gw 10.0.0.1"}},
        AddressCase{"MaskUpTo255", ip_field_subnet_wrapper, "ip_subnet", "", 0, "255255255000!", "255.255.255.0", {}},
        AddressCase{"DnsTop254", ip_field_dns_wrapper, "primary_dns", "1.1.1.1", 0, "255255255255!%", "1.1.1.1", {}},
        // a stored value read octet by octet keeps eight bits of each
        AddressCase{"StoredOutOfRange",
                    ip_field_ip_wrapper,
                    "ip_address",
                    "10.0.0.300",
                    0,
                    "!",
                    "10.0.0.44",
                    {"ifconfig eth0 10.0.0.44"}},
        AddressCase{
            "CancelTouchesNothing", ip_field_ip_wrapper, "ip_address", "10.0.0.2", 0, "192168%", "10.0.0.2", {}},
        AddressCase{"CancelGateway", ip_field_gateway_wrapper, "ip_gateway", "10.0.0.1", 0, "%", "10.0.0.1", {}},
        AddressCase{"DhcpOnOnlyShows", ip_field_ip_wrapper, "ip_address", "10.0.0.2", 1, "192168!%", "10.0.0.2", {}}),
    [](const ::testing::TestParamInfo<AddressCase>& i) { return std::string(i.param.pcName); });

// With DHCP on, the page shows the stored address zero-padded to three digits per octet and offers
// only RETURN on its fourth row.
TEST_F(Pages, StoredAddressShowsEightBitOctetsAndDhcpOffersOnlyReturn)
{
    set_setting("network", "ip_address", "10.0.0.300");
    config.ip_dhcp = 1;
    press("%");
    ip_field_ip_wrapper(nullptr);
    std::string sRow = lcd::decode_line(&fast_textbuffer[LCD_COLUMNS]);
    EXPECT_NE(sRow.find("010.000.000.044"), std::string::npos) << sRow;
    EXPECT_NE(lcd::decode_line(&fast_textbuffer[3 * LCD_COLUMNS]).find("RETURN"), std::string::npos);
}

TEST_F(Pages, EthernetAndDhcpPagesFollowTheSwitch)
{
    network_ethernet_wrapper(nullptr);
    EXPECT_EQ(entries(menu_options_third), (Strings{"DHCP", "IP Address", "Subnet mask", "Gateway", "DNS"}));
    EXPECT_EQ(current_bottom, &bottom_menu_scrollselect);
    menu_dhcp_settings_wrapper(nullptr);
    EXPECT_EQ(entries(menu_options_quad), (Strings{off(" DHCP Enable"), on(" DHCP Disable")}));

    // The number passed is the position of the entry used: 0 leaves the cursor on the first entry,
    // 1 on the second.
    set_dhcp_on(0);
    EXPECT_EQ(entries(menu_options_quad), (Strings{on(" DHCP Enable"), off(" DHCP Disable")}));
    EXPECT_EQ(current_menu->current, menu_options_quad.start);
    set_dhcp_off(1);
    EXPECT_EQ(entries(menu_options_quad), (Strings{off(" DHCP Enable"), on(" DHCP Disable")}));
    EXPECT_EQ(current_menu->current, menu_options_quad.start->next) << "the cursor stays on the entry used";
}

TEST_F(Pages, ServerSwitchesOfferTheirLoginOnlyWhenOn)
{
    network_websrv_wrapper(nullptr);
    EXPECT_EQ(entries(menu_options_third), Strings{off(" WebServer")});
    network_websrv_on(nullptr);
    EXPECT_EQ(stored_setting("network", "webserver"), "1");
    EXPECT_EQ(entries(menu_options_third), (Strings{on(" WebServer"), "Root Password"}));
    network_websrv_off(nullptr);
    EXPECT_EQ(stored_setting("network", "webserver"), "0");
    EXPECT_EQ(entries(menu_options_third), Strings{off(" WebServer")});

    network_ftpsrv_on(nullptr);
    EXPECT_EQ(stored_setting("network", "ftpserver"), "1");
    EXPECT_EQ(entries(menu_options_third), (Strings{on(" FTP Server"), "Login"}));
    EXPECT_EQ(menu_options_third.start->next->handler, network_websrv_login);
    network_ftpsrv_off(nullptr);
    EXPECT_EQ(entries(menu_options_third), Strings{off(" FTP Server")});

    network_timesrv_on(nullptr);
    EXPECT_EQ(stored_setting("network", "timeserver"), "0.0.0.0");
    EXPECT_EQ(entries(menu_options_third), (Strings{on(" Use Time Server"), "Timer Server Address"}));
    network_timesrv_off(nullptr);
    EXPECT_EQ(stored_setting("network", "timeserver"), "");
    EXPECT_EQ(entries(menu_options_third), Strings{off(" Use Time Server")});
}

TEST_F(Pages, ServerSwitchesSpeakTheLanguageInForce)
{
    textdomain("quimar");
    // The test stops if the "es" locale is missing. The locale goes back to "C" before the checks,
    // so later tests do not inherit Spanish.
    ASSERT_NE(setlocale(LC_ALL, "es"), nullptr);
    network_websrv_wrapper(nullptr);
    Strings web = entries(menu_options_third);
    network_ftpsrv_on(nullptr);
    Strings ftp = entries(menu_options_third);
    setlocale(LC_ALL, "C");
    EXPECT_EQ(web, Strings{off(" Serv. web")});
    EXPECT_EQ(ftp, (Strings{on(" Serv. FTP"), "Acceso"}));
}

const char* const kRoot = "SELECT usr_passwd, usr_is_admin, usr_enable FROM webif_user WHERE usr_name='root'";

// Login stores the typed text as the root password and sets admin and enable to 1, whatever they
// were.
TEST_F(Pages, RootPasswordStoredAsTypedAndNeverLogged)
{
    raw_sql(kCatalogueDb, "UPDATE webif_user SET usr_passwd='old', usr_is_admin=0, usr_enable=0");
    // multi-tap: 7 7 7 7 is "s", 2 is "a", then a quote cannot be typed: digits
    press(
        "77772"
        "1"
        "!");
    auto lines = logged_by([] { EXPECT_EQ(network_websrv_login(nullptr), 0); });
    EXPECT_EQ(raw_one(kCatalogueDb, kRoot), "sa1|1|1");
    // No line logged during the login may contain the password.
    for (auto& l : lines)
        EXPECT_EQ(l.find("sa1"), std::string::npos) << l;
    std::string sRow = lcd::decode_line(&fast_textbuffer[LCD_COLUMNS]);
    EXPECT_EQ(sRow.find("SA"), std::string::npos) << "typed masked: " << sRow;

    // An empty entry and a cancel both leave the stored password as it was.
    for (const char* pcKeys : {"!", "2%"}) {  // empty entry, CANCEL
        press(pcKeys);
        network_websrv_login(nullptr);
        EXPECT_EQ(raw_one(kCatalogueDb, kRoot), "sa1|1|1") << pcKeys;
    }
}

TEST_F(Pages, TextSettingsStoreWhatOkLeaves)
{
    set_setting("network", "smtp", "mail.example");
    press(
        "1"
        "1!");  // a blank cannot be typed here; "1" then "1" again taps on
    network_smtp_wrapper(nullptr);
    // Two taps of 1 append "." to the stored name. Cancel afterwards leaves it unchanged.
    EXPECT_EQ(stored_setting("network", "smtp"), "mail.example.");
    press("2%");
    network_smtp_wrapper(nullptr);
    EXPECT_EQ(stored_setting("network", "smtp"), "mail.example.");

    set_setting("network", "name", std::string(40, 'n'));
    press("2!");  // at the field's end the letter replaces the last character
    network_name_wrapper(nullptr);
    // Worked: 40 n's stored open cut to the 31-character box. At the end the letter replaces the
    // 31st character, so 30 n's and "a" are stored.
    EXPECT_EQ(stored_setting("network", "name"), std::string(30, 'n') + "a") << "the name field holds 31";
    // After the name box, control returns to the second-level options menu.
    EXPECT_EQ(current_menu, &menu_options_second);
}

// A text stored longer than its box (by the web pages) opens cut to the box;
// OK without an edit and CANCEL leave the whole text, an edit stores the
// box's text. A text the setting holds is never cut.
TEST_F(Pages, LongStoredTextsOpenCutToTheirBoxNeverEmpty)
{
    const std::string sLong = "averylongname" + std::string(60, 'x') + ".example";  // 82 characters
    const std::string s64 = sLong.substr(0, 64);
    struct Case {
        const char* pcKey;
        int (*pfBox)(void*);
        const char* pcKeys;
        std::string sStored;  // the setting afterwards
        std::string sWant;
    } cases[] = {
        {"domain", network_domain_wrapper, "!", sLong, sLong},
        {"smtp", network_smtp_wrapper, "!", sLong, sLong},
        {"timeserver", network_timesrv_address, "!", sLong, sLong},
        {"name", network_name_wrapper, "!", sLong, sLong},
        {"email", write_latest_to_email, "!!", sLong, sLong},
        {"domain", network_domain_wrapper, "%", sLong, sLong},
        {"email", write_latest_to_email, "%", sLong, sLong},
        {"domain", network_domain_wrapper, "3!", sLong, s64.substr(0, 63) + "d"},
        {"smtp", network_smtp_wrapper, "!", s64, s64},
        {"smtp", network_smtp_wrapper, "33!", s64, s64.substr(0, 63) + "e"},
    };
    latest_recording = "/recordings/261216-0930.wav";
    // The email box needs a recording that exists and an answer for the mail command.
    std::ofstream(latest_recording) << "RIFF";  // mail sends only a file that is there
    set_setting("network", "smtp", "127.0.0.1");
    board_set_answer("nail", 0);
    for (const Case& c : cases) {
        set_setting("network", c.pcKey, c.sStored);
        press(c.pcKeys);
        c.pfBox(nullptr);
        EXPECT_EQ(stored_setting("network", c.pcKey), c.sWant) << c.pcKey << c.pcKeys << c.sStored.size();
        if (c.pfBox == network_smtp_wrapper)
            set_setting("network", "smtp", "127.0.0.1");
    }
    latest_recording.clear();
    // A time server longer than its box still shows the switch on with its address entry.
    set_setting("network", "timeserver", sLong);
    network_timesrv_wrapper(nullptr);
    EXPECT_EQ(entries(menu_options_third), (Strings{on(" Use Time Server"), "Timer Server Address"}));
}

// A server stored in its box is asked soon; a box left otherwise changes nothing.
TEST_F(Pages, TimeServerStoredInItsBoxIsAskedSoon)
{
    struct Case {
        const char* pcKeys;
        const char* pcStored;
        bool bSoon;
    } cases[] = {
        {"!", "0.0.0.0", true},
        {"2%", "0.0.0.0", false},
        {"@@@@@@@!", "", false},
    };
    for (const Case& c : cases) {
        set_setting("network", "timeserver", "0.0.0.0");
        // Worked: 3600 s is 3,600,000 ms left. Over 3,500,000 means the timer was not touched; at
        // most 30,000 means the server is asked soon.
        timeserver_timer.reset(3600);
        press(c.pcKeys);
        network_timesrv_address(nullptr);
        EXPECT_EQ(stored_setting("network", "timeserver"), c.pcStored) << c.pcKeys;
        int iLeft = timeserver_timer.ms_left();
        EXPECT_TRUE(c.bSoon ? iLeft <= 30000 : iLeft > 3500000) << c.pcKeys << " " << iLeft;
    }
}

TEST_F(Pages, InfoPageShowsSettingsOrPlaceholdersAndTheBoardsMac)
{
    set_setting("network", "ip_address", "192.168.7.20");
    set_setting("network", "primary_dns", "192.168.7.2");
    // Unset settings show dashes; the MAC row comes from the board.
    ninfo_menu_wrapper(nullptr);
    EXPECT_EQ(entries(menu_options_third),
              (Strings{"IP\x02: 192.168.7.20", "Subnet\x02:---.---.---", "Gateway\x02:---.---.---",
                       "DNS\x02: 192.168.7.2", "MAC\x02: 00:50:C2:4E:21:7A"}));
    EXPECT_EQ(current_bottom, &bottom_menu);
}

TEST_F(Pages, NoHardwareAddressIsAFailureNotStaleBytes)
{
    // With eth0 deleted there is no hardware address to read.
    ASSERT_EQ(system("ip link del eth0"), 0);
    char acMac[6];
    memset(acMac, 0x5A, sizeof acMac);
    // GetMAC returns 0 and leaves all six 0x5A fill bytes as they were. The info page then shows
    // question marks in place of the MAC.
    EXPECT_EQ(nsetup_GetMAC(acMac), 0);
    EXPECT_EQ(std::string(acMac, 6), std::string(6, 0x5A));
    ninfo_menu_wrapper(nullptr);
    EXPECT_EQ(entries(menu_options_third).back(), "MAC\x02:??:??:??:??:??:??");
}

}  // namespace
