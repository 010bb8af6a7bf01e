// Applying all settings in one pass: network, servers, control files, log
// level, LCD and the active preset's audio.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "audio_mix.h"
#include "config_fixture.h"
#include "ini_config.h"
#include "machine_struct.h"
#include "numpad.h"

namespace {

using Strings = std::vector<std::string>;

// Copies the first four bytes of the preamplifier configuration into an integer, so the whole bit
// layout compares as one number; memcpy reads them without a pointer cast.
uint32_t word_of(const tPGA2500_Config& rWord)
{
    uint32_t v;
    memcpy(&v, &rWord, sizeof v);
    return v;
}

// The same for the one-byte phantom state; the GPIO checks below read bit 0 as channel A and bit 1
// as channel B.
unsigned phantom_of(const tPhantom& rPhantom)
{
    unsigned char v;
    memcpy(&v, &rPhantom, sizeof v);
    return v;
}

// The argument of the last request of that name.
std::string last_device_line(const std::string& request)
{
    std::string arg = "<none>";
    for (const std::string& line : board_lines("devices")) {
        // The name is matched with a space on both sides, so it cannot match inside a longer name.
        // The argument is the rest of the line after the closing space, and a later line overrides
        // an earlier one.
        size_t at = line.find(" " + request + " ");
        if (at != std::string::npos)
            arg = line.substr(at + request.size() + 2);
    }
    return arg;
}

// A pass and the commands it queued, run to their end.
unsigned char init_config_run()
{
    // Runs the pass, then the jobs it queued, and fails the test if they did not complete.
    unsigned char ucPreset = init_config();
    EXPECT_TRUE(run_jobs());
    return ucPreset;
}

// Fixture for a configuration pass with a keypad pipe; every test here starts with logging level 6
// stored.
class ConfigPass : public KeypadPipeTest {
protected:
    void SetUp() override
    {
        KeypadPipeTest::SetUp();
        // The level is the test's own too: keep its info lines.
        set_setting("logging", "level", "6");
    }

    // A full static network with address, mask, gateway and both name servers, for tests that need
    // the network commands to run.
    void static_network()
    {
        set_setting("network", "ip_address", "192.168.1.10");
        set_setting("network", "ip_subnet", "255.255.255.0");
        set_setting("network", "ip_gateway", "192.168.1.1");
        set_setting("network", "primary_dns", "192.168.1.2");
        set_setting("network", "secondary_dns", "192.168.1.3");
    }
};

const char* const kIfconfig =
    "ifconfig eth0 192.168.1.10 broadcast 192.168.1.255 netmask 255.255.255.0 txqueuelen 10 up > /dev/null";
// The command the pass runs to learn whether the kernel's last message reports a missing cable;
// its output goes to /tmp/.tmp.
const char* const kCableTest = "dmesg -c | tail -1 | grep \"No network cable\" > /tmp/.tmp";

TEST_F(ConfigPass, StaticBoardAppliesInOrderAndASecondPassRestartsNothing)
{
    static_network();
    set_setting("network", "webserver", "1");
    set_setting("network", "udpctrl", "1");
    set_setting("network", "udpctrl_ip", "192.168.1.20");
    set_setting("network", "tcpctrl_ip", "192.168.1.30");
    set_setting("network", "tcpctrl_port", "4000");
    // The network is marked down, so the pass must apply the static address.
    config.ip_init = 0;

    unsigned char ucPreset = 0;
    // The commands in the order the pass ran them.
    Strings first = journal_of([&] { ucPreset = init_config_run(); });
    // The pass returns the preset in force, 1 here.
    EXPECT_EQ(ucPreset, 1);
    // Which servers run is read from the process table, not asked of a program.
    EXPECT_EQ(first,
              (Strings{kIfconfig, kCableTest, "route del default", "route add default gw 192.168.1.1",
                       "sh /etc/init.d/S95rootfs_ro stop", "sh /etc/init.d/S95rootfs_ro start",
                       "/etc/init.d/S81httpd start", "/root/main_program/udpserver -c '192.168.1.20' -p 3333 &"}));
    EXPECT_EQ(file_text("/etc/resolv.conf"), "nameserver 192.168.1.2\nnameserver 192.168.1.3\n");
    EXPECT_EQ(file_text("/tmp/tcpctrl_ip"), "192.168.1.30");
    EXPECT_EQ(file_text("/tmp/tcpctrl_port"), "4000");
    EXPECT_EQ(access("/etc/init.d/S81httpd", F_OK), 0);
    EXPECT_NE(access("/etc/init.d.disabled/S81httpd", F_OK), 0);
    // Stopping and then starting the read-only root leaves it read-only again.
    EXPECT_EQ(board_state("board/rootfs"), "ro\n");
    EXPECT_EQ(config.ip_dhcp, 0);
    EXPECT_EQ(config.ip_init, 3) << "a static address in force marks the network up";
    EXPECT_EQ(config.ucTCPServer, 1);
    // The server notes its arguments once it runs.
    ASSERT_TRUE(wait_until([] {
        return process_count("httpd") == 1 && process_count("udpserver") == 1 &&
               !board_state("board/udpserver").empty();
    }));
    EXPECT_EQ(board_state("board/udpserver"), "udpserver -c 192.168.1.20 -p 3333\n");

    // The second pass applies the network again but neither touches the root nor restarts servers
    // already in the process table.
    Strings second = journal_of([] { init_config(); });
    EXPECT_EQ(second, (Strings{kIfconfig, kCableTest, "route del default", "route add default gw 192.168.1.1"}));
    EXPECT_EQ(process_count("httpd"), 1);
    EXPECT_EQ(process_count("udpserver"), 1);
}

TEST_F(ConfigPass, ServersSwitchedOffAreStoppedAndTheirScriptsPutAway)
{
    set_setting("network", "webserver", "1");
    set_setting("network", "ftpserver", "1");
    Strings on = journal_of([] { init_config(); });
    // The FTP script moves without the read-only root being lifted.
    EXPECT_EQ(on, (Strings{"sh /etc/init.d/S95rootfs_ro stop", "sh /etc/init.d/S95rootfs_ro start",
                           "/etc/init.d/S81httpd start", "/usr/local/stupid-ftpd/stupid-ftpd.Linux6"}));
    // S80ftpd is still in the active script directory after the first pass; the next pass moves it
    // to init.d.disabled.
    EXPECT_EQ(access("/etc/init.d/S80ftpd", F_OK), 0);
    ASSERT_TRUE(wait_until([] { return process_count("httpd") == 1; }));

    set_setting("network", "webserver", "0");
    set_setting("network", "ftpserver", "0");
    // A process with the FTP server's name, so the pass sees one running and must kill it.
    pid_t iFtp = start_named("stupid-ftpd.Linux6");
    Strings off = journal_of([] { init_config(); });
    // The httpd script is moved to the disabled directory first, and its stop is run from there.
    EXPECT_EQ(off, (Strings{"sh /etc/init.d/S95rootfs_ro stop", "sh /etc/init.d/S95rootfs_ro start",
                            "/etc/init.d.disabled/S81httpd stop", "killall stupid-ftpd.Linux6"}));
    // Reaps the killed process so it leaves the process table.
    waitpid(iFtp, nullptr, 0);
    EXPECT_EQ(access("/etc/init.d.disabled/S81httpd", F_OK), 0);
    EXPECT_EQ(access("/etc/init.d.disabled/S80ftpd", F_OK), 0);
    EXPECT_TRUE(wait_until([] { return process_count("httpd") == 0; }));
}

TEST_F(ConfigPass, UdpServerFollowsItsClientAddress)
{
    set_setting("network", "udpctrl", "1");
    // Quote and command text in the client address must reach the server as one literal argument.
    set_setting("network", "udpctrl_ip", "10.0.0.9'; reboot; '");
    set_setting("network", "udpctrl_port", "70000");  // 16 bits: 4464
    Strings start = journal_of([] { init_config(); });
    ASSERT_FALSE(start.empty());
    // Each quote becomes '\'' inside single quotes, so the shell hands the whole text over
    // unchanged, as the server's own note shows. 70000 minus 65536 gives the port 4464.
    EXPECT_EQ(start.back(), "/root/main_program/udpserver -c '10.0.0.9'\\''; reboot; '\\''' -p 4464 &");
    ASSERT_TRUE(wait_until([] { return process_count("udpserver") == 1 && !board_state("board/udpserver").empty(); }));
    EXPECT_EQ(board_state("board/udpserver"), "udpserver -c 10.0.0.9'; reboot; ' -p 4464\n");

    // An empty address keeps the server as it is; "." stops it.
    set_setting("network", "udpctrl_ip", "");
    // An empty address runs nothing, and the running server stays.
    EXPECT_EQ(journal_of([] { init_config(); }), Strings{});
    set_setting("network", "udpctrl_ip", ".");
    EXPECT_EQ(journal_of([] { init_config(); }), Strings{"killall udpserver"});
    // A server still ending would keep the next pass from starting one.
    ASSERT_TRUE(wait_until([] { return process_count("udpserver") == 0; }));
    // Switched off, a running server is stopped; a stopped one stays so.
    set_setting("network", "udpctrl_ip", "10.0.0.9");
    Strings again = journal_of([] { init_config(); });
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), "/root/main_program/udpserver -c '10.0.0.9' -p 4464 &");
    ASSERT_TRUE(wait_until([] { return process_count("udpserver") == 1; }));
    set_setting("network", "udpctrl", "0");
    EXPECT_EQ(journal_of([] { init_config(); }), Strings{"killall udpserver"});
    ASSERT_TRUE(wait_until([] { return process_count("udpserver") == 0; }));
    // Already stopped and still switched off, so not even killall runs.
    EXPECT_EQ(journal_of([] { init_config(); }), Strings{});
}

// One static-address case; its name becomes the test's name suffix.
struct AddressCase {
    const char* pcName;
    const char* pcAddress;
    const char* pcMask;
    const char* pcGateway;
    Strings vCommands;    // all the pass runs
    const char* pcError;  // an "ERR: " line expected, or null
};

class StaticAddress : public ConfigPass, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(StaticAddress, OnlyFourDottedOctetsReachTheCommands)
{
    const AddressCase& c = GetParam();
    set_setting("network", "ip_address", c.pcAddress);
    set_setting("network", "ip_subnet", c.pcMask);
    set_setting("network", "ip_gateway", c.pcGateway);
    // Marks the network down before each case.
    config.ip_init = 0;
    Strings vRun;
    Strings vLog = logged_by([&] { vRun = journal_of([] { init_config(); }); });
    EXPECT_EQ(vRun, c.vCommands);
    // With no error expected the prefix is just "err ERR: ", so no error line of any kind may
    // appear.
    EXPECT_EQ(count_prefix(vLog, std::string("err ERR: ") + (c.pcError ? c.pcError : "")), c.pcError ? 1u : 0u);
    // Up once an address is in force; a refused one leaves the network down.
    bool bApplied = !c.vCommands.empty() && c.vCommands[0].rfind("ifconfig ", 0) == 0;
    EXPECT_EQ(config.ip_init, bApplied ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaticAddress,
    ::testing::Values(
        AddressCase{"BroadcastFromMask",
                    "10.1.2.3",
                    "255.255.240.0",
                    "10.1.0.1",
                    {"ifconfig eth0 10.1.2.3 broadcast 10.1.15.255 netmask 255.255.240.0 txqueuelen 10 up > /dev/null",
                     kCableTest, "route del default", "route add default gw 10.1.0.1"},
                    nullptr},
        AddressCase{"NoMaskShortForm",
                    "10.1.2.3",
                    "",
                    "10.1.0.1",
                    {"ifconfig eth0 10.1.2.3 txqueuelen 10 up > /dev/null", kCableTest, "route del default",
                     "route add default gw 10.1.0.1"},
                    nullptr},
        AddressCase{"BadMaskShortForm",
                    "10.1.2.3",
                    "255.255.0",
                    "",
                    {"ifconfig eth0 10.1.2.3 txqueuelen 10 up > /dev/null", kCableTest, "route del default"},
                    "network/ip_subnet"},
        AddressCase{"OctetTooLarge",
                    "192.168.1.300",
                    "255.255.255.0",
                    "192.168.1.1",
                    {kCableTest, "route del default", "route add default gw 192.168.1.1"},
                    "network/ip_address"},
        AddressCase{"CommandsInTheTexts",
                    "10.0.0.1; reboot",
                    "255.0.0.0",
                    "10.0.0.1 && reboot",
                    {kCableTest, "route del default"},
                    "network/ip_address"},
        AddressCase{"NoAddress", "", "255.255.255.0", "10.0.0.1", {}, nullptr}),
    [](const auto& i) { return std::string(i.param.pcName); });

TEST_F(ConfigPass, CableTestAndNameServers)
{
    static_network();
    set_setting("network", "secondary_dns", "");
    // The last kernel line reports the missing cable, and the cable test's tail -1 picks it up.
    std::ofstream("/.hostboard/board/dmesg") << "eth0: link up\neth0: No network cable\n";
    init_config_run();
    EXPECT_EQ(config.ip_nocable, 1);
    EXPECT_EQ(file_text("/etc/resolv.conf"), "nameserver 192.168.1.2\n");
    EXPECT_EQ(board_state("board/dmesg"), "") << "the log is read with -c";

    // Seen once, the missing cable stays; an empty primary leaves the file be.
    set_setting("network", "primary_dns", "");
    // A file with other content, to show that an empty primary leaves it untouched.
    std::ofstream("/etc/resolv.conf") << "nameserver 9.9.9.9\n";
    // The board's kernel log is now empty, yet ip_nocable stays 1.
    init_config_run();
    EXPECT_EQ(config.ip_nocable, 1);
    EXPECT_EQ(file_text("/etc/resolv.conf"), "nameserver 9.9.9.9\n");

    // No file, no file made.
    set_setting("network", "primary_dns", "192.168.1.2");
    // Removed: the pass rewrites an existing resolver file but never creates one.
    unlink("/etc/resolv.conf");
    init_config_run();
    EXPECT_EQ(access("/etc/resolv.conf", F_OK), -1);
}

TEST_F(ConfigPass, TcpControlFilesOnlyForACompleteAddress)
{
    // A complete address first, so the flag and both files exist before each bad case.
    set_setting("network", "tcpctrl_ip", "10.0.0.5");
    set_setting("network", "tcpctrl_port", "4000");
    init_config_run();
    ASSERT_EQ(config.ucTCPServer, 1);
    // "..." is no address, port 0 is no port, and an empty address is none at all; each must clear
    // the flag and delete both files.
    for (auto [pcIp, pcPort] : {std::pair{"...", "4000"}, std::pair{"10.0.0.5", "0"}, std::pair{"", "4000"}}) {
        SCOPED_TRACE(pcIp + std::string(":") + pcPort);
        // Refilled each round, so a deletion shows every time.
        std::ofstream("/tmp/tcpctrl_ip") << "x";
        std::ofstream("/tmp/tcpctrl_port") << "1";
        set_setting("network", "tcpctrl_ip", pcIp);
        set_setting("network", "tcpctrl_port", pcPort);
        init_config_run();
        EXPECT_EQ(config.ucTCPServer, 0);
        EXPECT_EQ(access("/tmp/tcpctrl_ip", F_OK), -1);
        EXPECT_EQ(access("/tmp/tcpctrl_port", F_OK), -1);
    }
}

// Another program's FIFOs where the TCP control files go: the pass puts the
// files in their place instead of waiting for a reader (the alarm ends the
// test otherwise).
TEST_F(ConfigPass, FifoAtTheTcpControlFilesHoldsThePassNot)
{
    set_setting("network", "tcpctrl_ip", "10.0.0.5");
    set_setting("network", "tcpctrl_port", "4000");
    // FIFOs stand in place of the files; opening a FIFO for writing blocks until a reader appears.
    for (const char* pcPath : {"/tmp/tcpctrl_ip", "/tmp/tcpctrl_port"})
        ASSERT_EQ(mkfifo(pcPath, 0666), 0) << pcPath;
    // SIGALRM after 30 seconds ends the process if the pass blocks; alarm(0) cancels it.
    alarm(30);
    init_config_run();
    alarm(0);
    EXPECT_EQ(config.ucTCPServer, 1);
    // Regular files holding the values now stand where the FIFOs were.
    EXPECT_EQ(file_text("/tmp/tcpctrl_ip"), "10.0.0.5");
    EXPECT_EQ(file_text("/tmp/tcpctrl_port"), "4000");
}

struct ForeignCase {
    const char* pcName;
    std::vector<std::pair<std::string, std::string>> vSettings;  // "section/key", value
    const char* pcResolver;                                      // the resolver file afterwards
    const char* pcTcpIp;                                         // the TCP control files afterwards
    const char* pcTcpPort;
    const char* pcPassword;  // in force afterwards; before: kDigest
    const char* pcError;     // the setting of the one ERR line, or null
};

// 32 lowercase hexadecimal characters, the accepted password form.
const char* const kDigest = "0123456789abcdef0123456789abcdef";
// Resolver contents written between the passes; they stay only when the second pass refuses to
// rewrite the file.
const char* const kResolver = "nameserver 9.9.9.9\n";

class ForeignFiles : public ConfigPass, public ::testing::WithParamInterface<ForeignCase> {};

// Settings that other programs read from their files reach them only in
// their format; anything else keeps what was there.
TEST_P(ForeignFiles, OnlyValuesOfTheirFormat)
{
    const ForeignCase& c = GetParam();
    static_network();
    set_setting("network", "secondary_dns", "");
    set_setting("network", "tcpctrl_ip", "10.0.0.1");
    set_setting("network", "tcpctrl_port", "4000");
    set_setting("security", "password", kDigest);
    init_config_run();
    // Overwritten so the test can tell whether the second pass rewrote the resolver.
    std::ofstream("/etc/resolv.conf") << kResolver;
    for (auto& [sName, sValue] : c.vSettings)
        set_setting(sName.substr(0, sName.find('/')), sName.substr(sName.find('/') + 1), sValue);
    Strings vLog = logged_by([] { init_config(); });
    EXPECT_EQ(file_text("/etc/resolv.conf"), c.pcResolver);
    EXPECT_EQ(file_text("/tmp/tcpctrl_ip"), c.pcTcpIp);
    EXPECT_EQ(file_text("/tmp/tcpctrl_port"), c.pcTcpPort);
    EXPECT_STREQ(config.acPassword, c.pcPassword);
    // Exactly one error line in all, naming the refused setting, or none.
    EXPECT_EQ(count_prefix(vLog, "err ERR: "), c.pcError ? 1u : 0u);
    if (c.pcError) {
        EXPECT_EQ(count_prefix(vLog, std::string("err ERR: ") + c.pcError), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignFiles,
                         ::testing::Values(ForeignCase{"Good",
                                                       {{"network/secondary_dns", "010.000.0.3"},
                                                        {"network/tcpctrl_ip", "10.0.0.9"},
                                                        {"network/tcpctrl_port", "5000"},
                                                        {"security/password", ""}},
                                                       "nameserver 192.168.1.2\nnameserver 10.0.0.3\n",
                                                       "10.0.0.9",
                                                       "5000",
                                                       "",
                                                       nullptr},
                                           ForeignCase{"LineInPrimaryDns",
                                                       {{"network/primary_dns", "10.0.0.1\nnameserver 6.6.6.6"}},
                                                       kResolver,
                                                       "10.0.0.1",
                                                       "4000",
                                                       kDigest,
                                                       "network/primary_dns"},
                                           ForeignCase{"NameInSecondaryDns",
                                                       {{"network/secondary_dns", "ns.example"}},
                                                       kResolver,
                                                       "10.0.0.1",
                                                       "4000",
                                                       kDigest,
                                                       "network/secondary_dns"},
                                           ForeignCase{"MoreInTcpAddress",
                                                       {{"network/tcpctrl_ip", "10.0.0.9\n10.6.6.6"}},
                                                       "nameserver 192.168.1.2\n",
                                                       "10.0.0.1",
                                                       "4000",
                                                       kDigest,
                                                       "network/tcpctrl_ip"},
                                           ForeignCase{"TcpPortTooLarge",
                                                       {{"network/tcpctrl_port", "70000"}},
                                                       "nameserver 192.168.1.2\n",
                                                       "10.0.0.1",
                                                       "4000",
                                                       kDigest,
                                                       "network/tcpctrl_port"},
                                           ForeignCase{"TcpPortNoNumber",
                                                       {{"network/tcpctrl_port", "4000x"}},
                                                       "nameserver 192.168.1.2\n",
                                                       "10.0.0.1",
                                                       "4000",
                                                       kDigest,
                                                       "network/tcpctrl_port"},
                                           ForeignCase{"PasswordTooLongKeepsTheOneInForce",
                                                       {{"security/password", std::string(100, 'a')}},
                                                       "nameserver 192.168.1.2\n",
                                                       "10.0.0.1",
                                                       "4000",
                                                       kDigest,
                                                       "security/password"},
                                           ForeignCase{"PasswordUpperCaseKeepsTheOneInForce",
                                                       {{"security/password", "0123456789ABCDEF0123456789ABCDEF"}},
                                                       "nameserver 192.168.1.2\n",
                                                       "10.0.0.1",
                                                       "4000",
                                                       kDigest,
                                                       "security/password"}),
                         [](const auto& i) { return std::string(i.param.pcName); });

// Without a password in force, one that cannot be read locks the menu.
TEST_F(ConfigPass, UnreadablePasswordLocksTheMenu)
{
    // Nothing is in force before the pass.
    config.acPassword[0] = '\0';
    set_setting("security", "password", std::string(100, 'a'));
    init_config_run();
    EXPECT_NE(config.acPassword[0], '\0');
    EXPECT_EQ(strlen(config.acPassword), 1u) << "no digest can match it";
}

// iBefore is the level in force, pcStored the stored setting and iAfter the level afterwards.
struct LevelCase {
    int iBefore;
    const char* pcStored;
    int iAfter;
    int iMask;             // the syslog mask afterwards
    const char* pcDaemon;  // what the keypad daemon was told, "" nothing
};

class LogLevel : public ConfigPass, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevel, AppliedOnlyWhenChangedAndNotZero)
{
    const LevelCase& c = GetParam();
    // A known mask before the pass: LOG_UPTO(5) is 0x3F, bits 0 to 5.
    setlogmask(LOG_UPTO(5));
    config.loglevel = (unsigned char)c.iBefore;
    set_setting("logging", "level", c.pcStored);
    init_config_run();
    EXPECT_EQ(config.loglevel, c.iAfter);
    // setlogmask(0) returns the current mask without changing it; only the 3-to-7 case changes it,
    // to LOG_UPTO(7), which is 0xFF.
    EXPECT_EQ(setlogmask(0), c.iMask);
    EXPECT_EQ(told_daemon(), c.pcDaemon);
}

// A stored 9 or -1 is ignored. A stored 0 sets the level to 0 without touching the mask or the
// daemon. An unchanged 5 sends nothing, and 0 to 5 tells the daemon and leaves the mask at 0x3F.
INSTANTIATE_TEST_SUITE_P(Cases, LogLevel,
                         ::testing::Values(LevelCase{0, "9", 0, 0x3F, ""}, LevelCase{5, "0", 0, 0x3F, ""},
                                           LevelCase{0, "5", 5, 0x3F, "'l5"}, LevelCase{5, "5", 5, 0x3F, ""},
                                           LevelCase{5, "-1", 5, 0x3F, ""}, LevelCase{3, "7", 7, 0xFF, "'l7"}),
                         [](const auto& i) {
                             std::string s = i.param.pcStored;
                             // Test names allow only letters, digits and underscores, so a leading
                             // minus is spelled out, as in From5ToMinus1.
                             return "From" + std::to_string(i.param.iBefore) + "To" +
                                    (s[0] == '-' ? "Minus" + s.substr(1) : s);
                         });

TEST_F(ConfigPass, KeypadDaemonThatDoesNotReadNeverHoldsThePass)
{
    // Nobody reads the pipe.
    close(iCommFd);
    iCommFd = -1;
    config.loglevel = 0;
    Strings vLog = logged_by([] { init_config(); });
    // The pass must neither block nor skip the level: it is still set to 6, and one error line
    // names the pipe.
    EXPECT_EQ(config.loglevel, 6);
    EXPECT_EQ(count_prefix(vLog, "err ERR: keypad_d_comm_pipe"), 1u);

    // No pipe: nothing is made in its place.
    unlink(kCommPipe);
    config.loglevel = 0;
    init_config_run();
    EXPECT_EQ(config.loglevel, 6);
    EXPECT_EQ(access(kCommPipe, F_OK), -1);
}

// At start-up the daemon may make and open its pipe a moment after the pass.
TEST_F(ConfigPass, KeypadDaemonStartingLateStillGetsTheLevel)
{
    close(iCommFd);
    iCommFd = -1;
    unlink(kCommPipe);
    config.loglevel = 0;
    // Plays the daemon: the FIFO appears and gets a reader 200 ms after the pass began, so the
    // pass must keep trying at least that long.
    std::thread daemon([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        mkfifo(kCommPipe, 0666);
        // Read-write and non-blocking, so the open returns at once even with no writer.
        iCommFd = open(kCommPipe, O_RDWR | O_NONBLOCK);
    });
    Strings vLog = logged_by([] { init_config(); });
    daemon.join();
    EXPECT_EQ(count_prefix(vLog, "err ERR: keypad_d_comm_pipe"), 0u);
    // The level from set-up, 6, reached the late daemon.
    EXPECT_EQ(told_daemon(), "'l6");
}

// Preset 1 settings, with the expected preamplifier word, phantom byte and line_preamp value.
struct PreampCase {
    const char* pcName;
    std::vector<std::pair<const char*, const char*>> vSettings;
    uint32_t uiWord;
    unsigned uiPhantom;
    unsigned uiLinePreamp;
};

class Preamp : public ConfigPass, public ::testing::WithParamInterface<PreampCase> {};

TEST_P(Preamp, WordAndPhantomFromThePreset)
{
    for (auto& [pcKey, pcValue] : GetParam().vSettings)
        set_setting("preset1", pcKey, pcValue);
    init_config_run();
    EXPECT_EQ(word_of(config.rPGA2500_Config), GetParam().uiWord) << std::hex << word_of(config.rPGA2500_Config);
    // The same word must also be in volume_set.
    EXPECT_EQ(word_of(volume_set.rPGA2500_Config), GetParam().uiWord) << "sent to the preamplifiers";
    EXPECT_EQ(phantom_of(config.rPhantom), GetParam().uiPhantom);
    // The phantom GPIO lines follow the phantom byte, one bit per channel.
    EXPECT_EQ(last_device_line("GPIO_PHANTOM_A"), GetParam().uiPhantom & 1 ? "0x1" : "0x0");
    EXPECT_EQ(last_device_line("GPIO_PHANTOM_B"), GetParam().uiPhantom & 2 ? "0x1" : "0x0");
    EXPECT_EQ(config.line_preamp, GetParam().uiLinePreamp);
}

// Gain 70 keeps only its low six bits, 6. phantom_A 1 changes the word but not the phantom byte,
// phantom_B 2 sets bit 1 of the byte, and other phantom values are off. line_preamp is 1 or 2 for
// the channel whose preamp is on.
INSTANTIATE_TEST_SUITE_P(
    Cases, Preamp,
    ::testing::Values(
        PreampCase{"BothOff", {{"preamp_A", "0"}, {"gain_A", "40"}, {"agc_A", "1"}}, 0x10001000, 0, 0},
        PreampCase{"AOnGain30Agc", {{"preamp_A", "1"}, {"gain_A", "30"}, {"agc_A", "1"}}, 0x111E1000, 0, 1},
        PreampCase{"BOnGainCutToSixBits", {{"preamp_B", "1"}, {"gain_B", "70"}, {"agc_B", "2"}}, 0x10001006, 0, 2},
        PreampCase{"APhantomThroughPreamp", {{"phantom_A", "1"}}, 0x12001000, 0, 0},
        PreampCase{"BPhantom48V", {{"phantom_B", "2"}}, 0x10001000, 2, 0},
        PreampCase{"OtherPhantomValuesOff", {{"phantom_A", "3"}, {"phantom_B", "-2"}}, 0x10001000, 0, 0}),
    [](const auto& i) { return std::string(i.param.pcName); });

struct VolumeCase {
    const char* pcMode;
    int iLeft;
};

class InputVolume : public ConfigPass, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(InputVolume, MonoModesRecordTheRightChannelOnly)
{
    set_setting("preset1", "master_compression_mode", GetParam().pcMode);
    set_setting("preset1", "master_input_volume", "70");
    set_setting("preset1", "master_output_volume", "40");
    init_config_run();
    EXPECT_EQ(volume_set.master_input_volume_L, GetParam().iLeft);
    EXPECT_EQ(volume_set.master_input_volume_R, 70);
    EXPECT_EQ(volume_set.master_output_volume_L, 40);
    EXPECT_EQ(volume_set.master_output_volume_R, 40);
}

// Modes 3 and 4 zero the left input volume, while the right input and both outputs keep their
// settings. Mode 0 is outside 1 to 10 and is taken as the factory mode, so it keeps both inputs.
INSTANTIATE_TEST_SUITE_P(Cases, InputVolume,
                         ::testing::Values(VolumeCase{"0", 70}, VolumeCase{"3", 0}, VolumeCase{"4", 0},
                                           VolumeCase{"5", 70}, VolumeCase{"9", 70}, VolumeCase{"10", 70}),
                         [](const auto& i) { return std::string("Mode") + i.param.pcMode; });

TEST_F(ConfigPass, PresetFieldsSourceSpeakerAndDisplay)
{
    // Preset 2 is selected, so the preset2 rows set the preset's fields.
    set_setting("general", "preset", "2");
    set_setting("general", "lcd_invert", "1");
    set_setting("general", "language", "49");
    set_setting("cd", "burn_options", "2");
    set_setting("security", "cryptocard", "1");
    set_setting("security", "password", "0123456789abcdef0123456789abcdef");
    set_setting("preset2", "serial", "1");
    set_setting("preset2", "min_length", "12");
    set_setting("preset2", "overload_protection", "5");
    set_setting("preset2", "button", "258");  // low byte
    EXPECT_EQ(init_config_run(), 2);
    EXPECT_EQ(config.compression_rate, 2);
    EXPECT_EQ(config.lcd_invert, 1);
    EXPECT_EQ(last_device_line("LCD_CTRL_INVERT"), "-");
    EXPECT_EQ(last_device_line("LCD_CTRL_NORMAL"), "<none>");
    EXPECT_EQ(config.usLanguage, 49);
    EXPECT_EQ(config.burn_options, 2);
    EXPECT_EQ(config.bCryptoCard, 1);
    EXPECT_STREQ(config.acPassword, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(config.ucSerialControl, 1);
    EXPECT_EQ(config.usMinumumLength, 12);
    // Any nonzero overload setting, 5 here, is stored as 1.
    EXPECT_EQ(config.ucOverloadProtection, 1);
    // 258 is 0x102, so its low byte 2 is the button.
    EXPECT_EQ(config.button, 2);
    // mic_input is not set here, so preset2's stored value gives source 2, the internal
    // microphone.
    EXPECT_EQ(config.rec_src, 2);
    EXPECT_EQ(volume_set.recsrc, RECSRC_MIC_INTERNAL);
    EXPECT_EQ(config.int_spk, 1);
    EXPECT_EQ(volume_set.intspk, 1);
    EXPECT_EQ(config.spdif_enable, 1);
    EXPECT_EQ(volume_set.spdif, 1);

    // Source 0 is line and 1 is microphone; 7 is kept in rec_src but routed as the internal
    // microphone.
    for (auto [pcSource, iRecSrc, iLive] :
         {std::tuple{"0", 0, RECSRC_LINE}, std::tuple{"1", 1, RECSRC_MIC}, std::tuple{"7", 7, RECSRC_MIC_INTERNAL}}) {
        set_setting("preset2", "mic_input", pcSource);
        init_config_run();
        EXPECT_EQ(config.rec_src, iRecSrc) << pcSource;
        EXPECT_EQ(volume_set.recsrc, iLive) << pcSource;
    }
    set_setting("general", "lcd_invert", "0");
    set_setting("security", "password", "");
    // The normal LCD request is sent, and an empty password clears the one in force.
    init_config_run();
    EXPECT_EQ(config.lcd_invert, 0);
    EXPECT_EQ(last_device_line("LCD_CTRL_NORMAL"), "-");
    EXPECT_STREQ(config.acPassword, "");
}

// A minimum length the setup page could not have set would discard every
// recording: it is taken as the nearest one it can, and logged.
TEST_F(ConfigPass, MinimumLengthOutsideWhatThePageSetsIsClampedAndLogged)
{
    struct Case {
        const char* pcStored;
        int iLength;
        bool bLogged;
    };
    // Below 0 becomes 0 and above 9999 becomes 9999, each with one line naming the stored text.
    // Values in range, 0 and 9999 included, are kept silently.
    for (const Case& c : {Case{"-1", 0, true}, Case{"65535", 9999, true}, Case{"70000", 9999, true},
                          Case{"9999", 9999, false}, Case{"10", 10, false}, Case{"0", 0, false}}) {
        SCOPED_TRACE(c.pcStored);
        set_setting("preset1", "min_length", c.pcStored);
        Strings vLog = logged_by([] { init_config(); });
        EXPECT_EQ(config.usMinumumLength, c.iLength);
        EXPECT_EQ(count_prefix(vLog, std::string("err ERR: preset1/min_length ") + c.pcStored + " is out of 0 to 9999"),
                  c.bLogged ? 1u : 0u);
    }
}

// The setup pages store 1 to 10: anything else is logged and records with
// the factory mode.
TEST_F(ConfigPass, CompressionModeOutsideOneToTenIsTheFactoryMode)
{
    struct Case {
        const char* pcStored;
        int iMode;
    };
    // Empty, non-numeric, trailing text and a number too big for an int all fall back to 7 with
    // one line; 1 and 10 are kept.
    for (const Case& c : {Case{"1", 1}, Case{"10", 10}, Case{"-3", 7}, Case{"0", 7}, Case{"11", 7}, Case{"", 7},
                          Case{"abc", 7}, Case{"3x", 7}, Case{"99999999999", 7}}) {
        SCOPED_TRACE(c.pcStored);
        set_setting("preset1", "master_compression_mode", c.pcStored);
        Strings vLog = logged_by([] { init_config(); });
        EXPECT_EQ(config.compression_rate, c.iMode);
        EXPECT_EQ(count_prefix(vLog, "err ERR: preset1/master_compression_mode is no mode of 1 to 10"),
                  c.iMode == 7 ? 1u : 0u);
    }
}

TEST_F(ConfigPass, PresetZeroOrMissingIsOne)
{
    // A stored 0 means preset 1.
    set_setting("general", "preset", "0");
    EXPECT_EQ(init_config_run(), 1);
    raw_sql(kSettingsDb, "DELETE FROM zq_settings WHERE section='general' AND key='preset'");
    EXPECT_EQ(init_config_run(), 1);
    // The row was deleted, so it is added back with SQL of the test's own. 7 is no preset; it
    // gives 1 with an error line naming it.
    raw_sql(kSettingsDb, "INSERT INTO zq_settings VALUES ('general', 'preset', '7')");
    Strings vLog = logged_by([] { EXPECT_EQ(init_config_run(), 1); });
    EXPECT_EQ(count_prefix(vLog, "err ERR: general/preset 7"), 1u);
}

// A file another program holds, or one without rows, is not read as zeros:
// the preset and the settings in force stay.
TEST_F(ConfigPass, UnreadableSettingsKeepThoseInForce)
{
    set_setting("general", "preset", "2");
    ASSERT_EQ(init_config_run(), 2);
    ASSERT_EQ(config.compression_rate, 2);
    for (const char* pcCase : {"held", "empty"}) {
        SCOPED_TRACE(pcCase);
        // A second connection to the settings file.
        sqlite3* pHolder = nullptr;
        ASSERT_EQ(sqlite3_open(kSettingsDb, &pHolder), SQLITE_OK);
        // "held" keeps an exclusive transaction open, so the pass cannot read; "empty" deletes
        // every row.
        std::string sSql = pcCase == std::string("held") ? "BEGIN EXCLUSIVE" : "DELETE FROM zq_settings";
        ASSERT_EQ(sqlite3_exec(pHolder, sSql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Either way the pass logs one settings error and returns preset 2, kept from the pass
        // before.
        Strings vLog = logged_by([] { EXPECT_EQ(init_config_run(), 2); });
        EXPECT_EQ(count_prefix(vLog, "err ERR: settings"), 1u);
        EXPECT_EQ(config.compression_rate, 2);
        // Closing the connection ends the held transaction, so the next round starts unlocked.
        sqlite3_close(pHolder);
    }
}

// A plain TEST without the fixture and so without a settings file. The pass returns 0, runs no
// command and leaves the config fields it would set as they were.
TEST(ConfigPassWithoutSettings, ChangesNothing)
{
    config.button = 9;
    config.loglevel = 3;
    Strings vRun = journal_of([] { EXPECT_EQ(init_config_run(), 0); });
    EXPECT_TRUE(vRun.empty());
    EXPECT_EQ(config.button, 9);
    EXPECT_EQ(config.loglevel, 3);
}

}  // namespace
