// The network on a board, driven by keys only: addresses set on the pages
// and applied, again after a boot; the cable pulled and plugged in again;
// DHCP with a scripted lease and with one from the board's DHCP server; the
// time from the board's time server; the latest recording sent by e-mail to
// the board's mail server.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace {

// What a command prints in the board's network. A board started without
// root on the PC has a user namespace of its own, which owns its network.
std::string in_board_network(Board& board, const std::string& sCommand)
{
    std::string sUser = geteuid() != 0 ? " -U --preserve-credentials" : "";
    return command_output("nsenter -t " + std::to_string(board.recorder_pid()) + sUser + " -n " + sCommand);
}

std::string eth0(Board& board)
{
    std::string s = in_board_network(board, "ifconfig eth0");
    size_t at = s.find("inet ");
    return at == std::string::npos ? "" : s.substr(at, s.find('\n', at) - at);
}

std::string default_gateway(Board& board)
{
    for (auto& line : lines_of(in_board_network(board, "route -n")))
        if (line.rfind("0.0.0.0 ", 0) == 0)
            return line.substr(16, line.find(' ', 16) - 16);
    return "";
}

void home(Board& board)
{
    ASSERT_TRUE(board.wait_for("devices", "/dev/lcd_vu LCD_VU_CTRL 0"));
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
}

// A boot of the same board, waited for until the recorder has taken its
// clock from the clock chip and shows the home screen.
void reboot(Board& board)
{
    size_t uiBoots = count_lines(board.read("devices"), "LCD_VU_CTRL 0");
    size_t uiReads = count_lines(board.read("devices"), "DS1337_GET_DATE");
    board.stop();
    board.start();
    ASSERT_TRUE(wait_until([&] {
        std::string s = board.read("devices");
        return count_lines(s, "LCD_VU_CTRL 0") > uiBoots && count_lines(s, "DS1337_GET_DATE") > uiReads;
    }));
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
}

// From the home screen to the network list.
void network_list(Board& board)
{
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "SECURITY OPTIONS")) << shown(board);
    board.keys("@@@!");
    ASSERT_TRUE(wait_shown(board, "ETHERNET")) << shown(board);
}

TEST(NetworkEndToEnd, AddressesByKeysAppliedAgainAfterABootCableAndDhcp)
{
    Board board({"--clock-rate", "10"});
    board.start();
    home(board);
    network_list(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "SUBNET MASK")) << shown(board);
    // Address, mask and gateway, each confirmed in its box.
    board.keys("@!");
    ASSERT_TRUE(wait_shown(board, "CANCEL")) << shown(board);
    board.keys("192168007020!");
    ASSERT_TRUE(wait_until([&] { return setting(board, "network", "ip_address") == "192.168.7.20"; })) << shown(board);
    board.keys("@!");
    ASSERT_TRUE(wait_shown(board, "SUBNETMASK")) << shown(board);
    board.keys("255255255000!");
    ASSERT_TRUE(wait_until([&] { return setting(board, "network", "ip_subnet") == "255.255.255.0"; })) << shown(board);
    board.keys("@!");
    ASSERT_TRUE(wait_shown(board, "GATEWAY")) << shown(board);
    board.keys("192168007001!");
    ASSERT_TRUE(wait_until([&] { return setting(board, "network", "ip_gateway") == "192.168.7.1"; })) << shown(board);
    // A box left with CANCEL changes nothing.
    board.keys("$!");
    ASSERT_TRUE(wait_shown(board, "SUBNETMASK")) << shown(board);
    board.keys("10%");
    // Up to the home screen, where the settings are applied.
    board.keys("%%%");
    home(board);
    auto applied = [&] {
        return eth0(board).find("inet 192.168.7.20  netmask 255.255.255.0") == 0 &&
               default_gateway(board) == "192.168.7.1";
    };
    EXPECT_TRUE(wait_until(applied)) << eth0(board) << " / " << default_gateway(board);
    EXPECT_EQ(setting(board, "network", "ip_subnet"), "255.255.255.0");

    reboot(board);
    EXPECT_TRUE(wait_until(applied)) << eth0(board) << " / " << default_gateway(board);

    // The cable pulled: the next pass of the settings sees it, the address key checks.
    std::ofstream(board.path("board/cable")) << "unplugged\n";
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "SECURITY OPTIONS")) << shown(board);
    board.keys("%");
    home(board);
    // The pass's cable test runs after Return as a job: until it has, the
    // address key still shows the address.
    EXPECT_TRUE(wait_until([&] {
        board.keys("!");
        return wait_shown(board, "NO NETWORK CABLE DETECTED", std::chrono::seconds(5));
    })) << shown(board);
    EXPECT_TRUE(wait_until([&] { return default_gateway(board).empty(); })) << default_gateway(board);
    // Plugged in again: noticed within a minute, the route back.
    std::ofstream(board.path("board/cable")) << "plugged\n";
    EXPECT_TRUE(wait_shown(board, "NETWORK CABLE ATTACHED")) << shown(board);
    EXPECT_TRUE(wait_until(applied)) << eth0(board) << " / " << default_gateway(board);

    // DHCP on by keys: the lease comes back as 0xF0, is stored and in force.
    board.set_answer("start_dhclient.sh", 0, "10.20.30.40\n255.255.0.0\n10.20.0.1\n10.20.0.2\n\n");
    network_list(board);
    board.keys("!!");
    ASSERT_TRUE(wait_shown(board, "DHCP ENABLE")) << shown(board);
    board.keys("!");
    EXPECT_TRUE(wait_until([&] { return setting(board, "network", "ip_address") == "10.20.30.40"; })) << shown(board);
    EXPECT_EQ(setting(board, "network", "ip_dhcp"), "1");
    EXPECT_EQ(setting(board, "network", "ip_gateway"), "10.20.0.1");
    EXPECT_EQ(setting(board, "network", "primary_dns"), "10.20.0.2");
    EXPECT_TRUE(wait_until([&] {
        return eth0(board).find("inet 10.20.30.40  netmask 255.255.0.0") == 0 && default_gateway(board) == "10.20.0.1";
    })) << eth0(board)
        << " / " << default_gateway(board);
}

// Processes of the board by name.
size_t board_processes(Board& board, const std::string& sComm)
{
    std::string s = command_output("cat " + board_dir(board, "/proc") + "/[0-9]*/comm 2>/dev/null");
    size_t n = 0;
    for (auto& line : lines_of(s))
        n += line == sComm;
    return n;
}

TEST(NetworkEndToEnd, DhcpSwitchedOffBeforeItsLeaseKeepsTheStaticAddress)
{
    Board board;
    board.start();
    home(board);
    ASSERT_TRUE(change_setting(board, "network", "ip_address", "192.168.7.20"));
    ASSERT_TRUE(wait_until([&] { return eth0(board).find("inet 192.168.7.20 ") == 0; })) << eth0(board);

    // The lease takes its time; DHCP is switched off before it comes.
    const int kDelay = 6;
    board.set_answer("start_dhclient.sh", 0, "10.20.30.40\n255.255.0.0\n10.20.0.1\n10.20.0.2\n\n");
    std::ofstream(board.path("board/answers/start_dhclient.sh.delay")) << kDelay << "\n";
    network_list(board);
    board.keys("!!");
    ASSERT_TRUE(wait_shown(board, "DHCP ENABLE")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_until([&] { return board_processes(board, "sleep") == 1; })) << board.read("journal");
    board.keys("@!");
    ASSERT_TRUE(wait_until([&] { return setting(board, "network", "ip_dhcp") == "0"; })) << shown(board);
    EXPECT_TRUE(board.wait_for("syslog", "DHCP start stopped"));
    std::this_thread::sleep_for(std::chrono::seconds(kDelay + 2));
    EXPECT_EQ(setting(board, "network", "ip_address"), "192.168.7.20");
    EXPECT_EQ(eth0(board).find("inet 192.168.7.20 "), 0u) << eth0(board);
    EXPECT_EQ(board_processes(board, "dhclient"), 0u);
    EXPECT_EQ(board_processes(board, "sleep"), 0u);

    // A result that comes all the same while DHCP is off changes nothing.
    std::ofstream(board_dir(board, "/tmp/dhcp.set")) << "10.20.30.40\n255.255.0.0\n10.20.0.1\n10.20.0.2\n\n";
    board.keys("\xF0\xF1");
    EXPECT_TRUE(board.wait_for("syslog", "DHCP failure while DHCP is off: ignored"));
    EXPECT_EQ(count_lines(board.read("syslog"), "DHCP lease while DHCP is off: ignored"), 1u);
    EXPECT_EQ(setting(board, "network", "ip_address"), "192.168.7.20");
    EXPECT_EQ(eth0(board).find("inet 192.168.7.20 "), 0u) << eth0(board);
    EXPECT_EQ(shown(board).find("DHCP FAILED"), std::string::npos) << shown(board);
}

// The address the board's DHCP server leased: the third field of its lease
// line ("EXPIRY MAC ADDRESS NAME CLIENT").
std::string leased_address(const Board& board)
{
    std::istringstream in(board.read("board/dhcpserver.leases"));
    std::string sExpiry, sMac, sAddress;
    in >> sExpiry >> sMac >> sAddress;
    return sAddress;
}

TEST(NetworkEndToEnd, DhcpLeaseFromTheBoardsServerShownByTheAddressKeyAndStored)
{
    Board board({"--dhcp-server", "--clock-rate", "10"});
    board.start();
    home(board);
    network_list(board);
    board.keys("!!");
    ASSERT_TRUE(wait_shown(board, "DHCP ENABLE")) << shown(board);
    board.keys("!");
    std::string sLeased;
    ASSERT_TRUE(wait_until([&] { return !(sLeased = leased_address(board)).empty(); }))
        << board.read("board/dhcpserver.log");
    EXPECT_EQ(sLeased.rfind("192.168.7.", 0), 0u) << sLeased;
    ASSERT_TRUE(wait_until([&] { return setting(board, "network", "ip_address") == sLeased; }))
        << shown(board) << board.read("journal");
    EXPECT_EQ(setting(board, "network", "ip_dhcp"), "1");
    EXPECT_EQ(setting(board, "network", "ip_subnet"), "255.255.255.0");
    EXPECT_EQ(setting(board, "network", "ip_gateway"), "192.168.7.1");
    EXPECT_EQ(setting(board, "network", "primary_dns"), "192.168.7.1");
    EXPECT_TRUE(wait_until([&] {
        return eth0(board).find("inet " + sLeased + "  netmask 255.255.255.0") == 0 &&
               default_gateway(board) == "192.168.7.1";
    })) << eth0(board)
        << " / " << default_gateway(board);
    // The client stays to renew the lease, alone.
    EXPECT_EQ(board_processes(board, "dhclient"), 1u);

    // At home, once the lease's own notice is gone, the address key shows it.
    const std::string sShown = "IP ADDRESS : " + sLeased;
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "SECURITY OPTIONS")) << shown(board);
    board.keys("\x88");
    home(board);
    ASSERT_TRUE(wait_until([&] { return shown(board).find(sShown) == std::string::npos; })) << shown(board);
    board.keys("!");
    EXPECT_TRUE(wait_shown(board, sShown)) << shown(board);
}

// The board's clock: how far its programs' clock is set from the PC's, in seconds.
long long clock_offset_s(Board& board)
{
    std::string s = board.read("board/clock.offset");
    if (s.size() < 12)
        return 0;
    uint32_t lo, hi;
    memcpy(&lo, s.data() + 4, 4);
    memcpy(&hi, s.data() + 8, 4);
    return (long long)(((uint64_t)hi << 32) | lo) / 1000000000LL;
}

size_t clock_chip_writes(Board& board)
{
    return count_lines(board.read("devices"), "DS1337_SET_");
}

TEST(NetworkEndToEnd, TimeFromTheBoardsServerAndTheStopKeyDuringAFetch)
{
    const long long kAhead = 3 * 86400;
    Board board({"--clock-rate", "10"});
    board.set_config("time_server=" + std::to_string(kAhead));
    board.set_config("lcd_history=1");
    board.start();
    home(board);
    // A server and a static address stored without telling the recorder:
    // they count from the next boot on.
    board_sql(board, "zq_settings.db",
              "update zq_settings set value='127.0.0.1' where section='network' and key='timeserver';"
              "update zq_settings set value='192.168.7.20' where section='network' and key='ip_address'");

    // Stopped: the client is killed, the clock and the clock chip keep their time.
    std::ofstream(board.path("board/answers/ntpclient.delay")) << "100\n";
    long long llBefore = clock_offset_s(board);
    size_t uiWrites = clock_chip_writes(board);
    board.stop();
    board.start();
    ASSERT_TRUE(wait_shown(board, "GET NETWORK TIME")) << shown(board);
    board.keys("S");
    EXPECT_TRUE(board.wait_for("journal", "killproc ntpclient"));
    home(board);
    EXPECT_TRUE(any_frame_shows(board, "ABORTING"));
    EXPECT_EQ(clock_offset_s(board), llBefore);
    EXPECT_EQ(clock_chip_writes(board), uiWrites);

    // Fetched on the home screen after the next boot: both follow the server.
    unlink(board.path("board/answers/ntpclient.delay").c_str());
    uiWrites = clock_chip_writes(board);
    reboot(board);
    ASSERT_TRUE(wait_until([&] { return clock_chip_writes(board) == uiWrites + 2; })) << shown(board);
    EXPECT_NEAR(double(clock_offset_s(board) - llBefore), double(kAhead), 5.0);
    EXPECT_TRUE(board.wait_for("journal", "ntpclient -h '127.0.0.1' -s > /dev/null"));
    // The chip holds the new time: a boot takes it from there.
    reboot(board);
    EXPECT_NEAR(double(clock_offset_s(board) - llBefore), double(kAhead), 60.0);
}

// A static address counts as up from the boot on, and a server set long after
// the boot is asked at the next hourly check.
TEST(NetworkEndToEnd, TimeFetchedOnceAServerIsSetAndAfterABootWithAStaticAddress)
{
    const int kRate = 100;
    Board board({"--clock-rate", std::to_string(kRate)});
    board.set_config("time_server=86400");
    board.start();
    home(board);
    ASSERT_TRUE(change_setting(board, "network", "ip_address", "192.168.7.20"));
    auto fetches = [&] { return count_lines(board.read("journal"), "ntpclient -h '127.0.0.1' -s > /dev/null"); };

    // An hour on, a server is set behind the pages' back.
    std::this_thread::sleep_for(std::chrono::seconds(3600 / kRate));
    EXPECT_EQ(fetches(), 0u);
    size_t uiWrites = clock_chip_writes(board);
    ASSERT_TRUE(change_setting(board, "network", "timeserver", "127.0.0.1"));
    EXPECT_TRUE(wait_until([&] { return fetches() == 1 && clock_chip_writes(board) == uiWrites + 2; },
                           std::chrono::seconds(2 * 3600 / kRate + 30)))
        << shown(board);

    // After a boot the time is fetched without a key pressed.
    uiWrites = clock_chip_writes(board);
    reboot(board);
    EXPECT_TRUE(wait_until([&] { return fetches() == 2 && clock_chip_writes(board) >= uiWrites + 2; })) << shown(board);
}

// The attachment (its name, a newline, its bytes) or the subject of a kept
// message, as a mail reader sees them.
std::string message_part(const std::string& sWhat, const std::string& sFile)
{
    std::string sScript =
        "import email,sys\nfrom email import policy\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=policy.default)\n" +
        std::string(sWhat == "subject" ? "sys.stdout.write(str(m['subject']))\n"
                                       : "a=[p for p in m.iter_attachments()][0]\n"
                                         "sys.stdout.buffer.write(a.get_filename().encode()+b'\\n'+"
                                         "a.get_payload(decode=True))\n");
    // One script file per test process: boards of other tests run beside this one.
    const std::string sPath = "/tmp/part." + std::to_string(getpid()) + ".py";
    std::ofstream(sPath) << sScript;
    std::string sOut = command_output("/usr/bin/python3 " + sPath + " '" + sFile + "'");
    unlink(sPath.c_str());
    return sOut;
}

// From the information page: the address and subject boxes filled by these
// keys, each ending on OK; true once the board's mail server kept message iMail.
bool mailed_by_keys(Board& board, const std::string& sToKeys, const std::string& sSubjectKeys, int iMail)
{
    board.keys("!");
    if (!wait_shown(board, "EMAIL TO"))
        return false;
    board.keys(sToKeys);
    if (!wait_shown(board, "SUBJECT"))
        return false;
    board.keys(sSubjectKeys);
    const std::string sEml = board.path("mail/" + std::to_string(iMail) + ".eml");
    return wait_until([&] { return !command_output("ls " + sEml + " 2>/dev/null").empty(); });
}

TEST(NetworkEndToEnd, LatestRecordingSentByEmailToTheBoardsMailServer)
{
    Board board({"--clock-rate", "10", "--mic", "tone:1000:-12"});
    board.set_config("mail_server=1");
    board.start();
    home(board);
    ASSERT_TRUE(change_setting(board, "network", "smtp", "127.0.0.1"));
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    std::vector<std::string> names = recordings(board);
    ASSERT_EQ(names.size(), 1u);
    // A counter second lasts a tenth of a real one: wait for the bytes, not for one shown second.
    const std::string sPath = board_dir(board, "/recordings/" + names[0]);
    ASSERT_TRUE(wait_until([&] {
        struct stat st;
        return stat(sPath.c_str(), &st) == 0 && st.st_size > 120000;
    })) << shown(board);
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);

    // "ad@gj.mp" and "tw ad" by multi-tap; each box confirmed.
    ASSERT_TRUE(mailed_by_keys(board, "23*45*67!", "89***23!", 1)) << shown(board);
    EXPECT_EQ(board.read("mail/1.envelope"), "from recorder@localhost\nto ad@gj.mp\n");
    EXPECT_EQ(message_part("subject", board.path("mail/1.eml")), "tw ad");
    std::string sFile = command_output("cat " + sPath);
    ASSERT_GT(sFile.size(), 100000u);
    // Compared by size and first differing byte: a dump of both would bury the report.
    const std::string sWant = names[0] + "\n" + sFile;
    const std::string sGot = message_part("attachment", board.path("mail/1.eml"));
    EXPECT_EQ(sGot.size(), sWant.size());
    const size_t uiCommon = std::min(sGot.size(), sWant.size());
    size_t uiAt = std::mismatch(sGot.begin(), sGot.begin() + uiCommon, sWant.begin()).first - sGot.begin();
    EXPECT_EQ(uiAt, uiCommon) << "first differing byte; sent " << sGot.substr(0, 40);
    EXPECT_EQ(setting(board, "network", "email"), "ad@gj.mp");
    EXPECT_TRUE(command_output("ls " + board.path("mail")).find("2.eml") == std::string::npos);

    // An address stored longer than the box's 64 characters (by the web
    // pages): both boxes confirmed as they open, it is sent to and kept whole.
    const std::string sLong = "ad@" + std::string(30, 'g') + "." + std::string(30, 'j') + ".mp";
    ASSERT_TRUE(change_setting(board, "network", "email", sLong));
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    ASSERT_TRUE(mailed_by_keys(board, "!", "!", 2)) << shown(board);
    EXPECT_EQ(board.read("mail/2.envelope"), "from recorder@localhost\nto " + sLong + "\n");
    EXPECT_EQ(setting(board, "network", "email"), sLong);
}

}  // namespace
