// Settings changed, held or damaged by other programs of the device, on a
// board: what the recorder applies, refuses, logs and shows.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

// Another program's write transaction on the settings file, held until
// released, as the web interface holds it while it writes.
class SettingsHold {
public:
    explicit SettingsHold(const Board& board) : marker_(board.path("held"))
    {
        // Our end closes on exec: a board started meanwhile would otherwise
        // keep it open, and the holder would wait for its input's end forever.
        pipe_ =
            popen(("sqlite3 " + board.path("board/fs/var/sqlite_db/zq_settings.db") + " > " + marker_).c_str(), "we");
        fputs("BEGIN EXCLUSIVE;\n.print held\n", pipe_);
        fflush(pipe_);
    }
    ~SettingsHold() { release(); }
    bool held(const Board& board) const { return board.wait_for("held", "held"); }
    void release()
    {
        if (!pipe_)
            return;
        fputs("COMMIT;\n", pipe_);
        pclose(pipe_);
        pipe_ = nullptr;
    }

private:
    std::string marker_;
    FILE* pipe_ = nullptr;
};

TEST(SettingsEndToEnd, PassOnAHeldFileKeepsTheSettingsInForce)
{
    Board board;
    ASSERT_TRUE(boot_home(board));
    {
        SettingsHold hold(board);
        ASSERT_TRUE(hold.held(board));
        board.keys("$");
        ASSERT_TRUE(board.wait_for("syslog", "ERR: settings cannot be read"));
        ASSERT_TRUE(board.wait_for("syslog", "(0x24)"));
    }
    EXPECT_EQ(count_lines(board.read("syslog"), "ERR: settings cannot be read"), 1u);
    // The next recording is made with the preset in force: 128 kbit/s stereo
    // from the external microphone.
    board.keys("R");
    ASSERT_TRUE(board.wait_for("syslog", "Initialize MP3 recording")) << board.read("syslog");
    EXPECT_TRUE(board.wait_for("syslog", "Initialize MP3 recording (44100,128,2,")) << board.read("syslog");
    EXPECT_TRUE(board.wait_for("panel", "mixer_recsrc mic"));
}

// Starts the stopped board again, as across a reboot, with its own log and
// screen, and waits for its home screen.
void boot_again(Board& board)
{
    std::ofstream(board.path("syslog"), std::ios::trunc);
    unlink(board.path("lcd").c_str());
    board.start();
    ASSERT_TRUE(wait_shown(board, "MODE")) << shown(board);
}

TEST(SettingsEndToEnd, UdpServerSwitchedOffIsStopped)
{
    Board board;
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "network", "udpctrl_ip", "10.0.0.5"));
    ASSERT_TRUE(change_setting(board, "network", "udpctrl", "1"));
    ASSERT_TRUE(board.wait_for("board/udpserver", "udpserver -c 10.0.0.5 -p 3333"));
    ASSERT_EQ(board.read("journal").find("killall udpserver"), std::string::npos);

    ASSERT_TRUE(change_setting(board, "network", "udpctrl", "0"));
    EXPECT_TRUE(board.wait_for("journal", "killall udpserver"));
}

// Dictation mode and a menu password (the empty text's digest) stored, the
// file held by another program at the start: nothing of the settings is in
// force, so the menu stays locked and the record key is refused; once the
// file is free the start's settings apply, and the mode was never stored as 0.
TEST(SettingsEndToEnd, FileHeldAtTheStartLocksUntilItCanBeRead)
{
    Board board;
    ASSERT_TRUE(boot_home(board));
    board.stop();
    board_sql(board, "zq_settings.db", "update zq_settings set value='2' where section='general' and key='preset'");
    board_sql(board, "zq_settings.db",
              "update zq_settings set value='d41d8cd98f00b204e9800998ecf8427e' where key='password'");
    {
        SettingsHold hold(board);
        ASSERT_TRUE(hold.held(board));
        boot_again(board);
        board.keys("\x88");
        ASSERT_TRUE(wait_shown(board, "PASSWORD")) << shown(board);
        board.keys("!");
        ASSERT_TRUE(wait_shown(board, "MODE")) << shown(board);
        size_t logged = board.read("syslog").size(), journal = board.read("journal").size();
        board.keys("R");
        EXPECT_TRUE(wait_shown(board, "NOT POSSIBLE, SETTINGS BUSY")) << shown(board);
        ASSERT_TRUE(board.wait_for("syslog", "ERR: settings cannot be read, no recording"));
        board.keys("z");
        ASSERT_TRUE(board.wait_for("syslog", "(0x7a)"));
        // Refused before any settings pass: its one line, no service check.
        std::string log = board.read("syslog").substr(logged);
        EXPECT_EQ(count_lines(log, "ERR: "), 1u) << log;
        EXPECT_EQ(count_lines(log, "ERR: settings cannot be read, no recording"), 1u) << log;
        EXPECT_EQ(count_lines(board.read("journal").substr(journal), "checkproc"), 0u)
            << board.read("journal").substr(journal);
        EXPECT_EQ(board.read("syslog").find("MP3 recording"), std::string::npos);
    }
    EXPECT_TRUE(wait_shown(board, "DICTATION MODE")) << shown(board);
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "PASSWORD")) << shown(board);
    board.keys("!");
    EXPECT_TRUE(wait_shown(board, "CONFERENCE AUDIO SETUP")) << shown(board);
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "DICTATION MODE")) << shown(board);
    // The dictation preset: 128 kbit/s mono.
    board.keys("R");
    EXPECT_TRUE(board.wait_for("syslog", "Initialize MP3 recording (44100,128,1,")) << board.read("syslog");
    std::string log = board.read("syslog");
    EXPECT_EQ(log.find("SET value = '0' where section='general'"), std::string::npos) << log;
    EXPECT_EQ(board_sql(board, "zq_settings.db", "select value from zq_settings where key='preset'"), "2");
}

// Values another program stored: lines of their own for the resolver file,
// a control address with more in it, a password no digest, a log line forged.
TEST(SettingsEndToEnd, ValuesForOtherProgramsAreCheckedAndLoggedEscaped)
{
    Board board;
    board.set_config("temperature=41.5");
    ASSERT_TRUE(boot_home(board));
    board.stop();
    std::string resolver = board.read("board/fs/etc/resolv.conf");
    for (auto [key, value] : {std::pair{"network' and key='ip_address", "'10.0.0.2'"},
                              std::pair{"network' and key='primary_dns", "'10.0.0.1'||char(10)||'nameserver 6.6.6.6'"},
                              std::pair{"network' and key='tcpctrl_ip", "'10.0.0.9'||char(10)||'10.6.6.6'"},
                              std::pair{"network' and key='tcpctrl_port", "'5000'"},
                              std::pair{"security' and key='password", "substr(hex(zeroblob(50)),1,100)"},
                              std::pair{"network' and key='name", "'x'||char(10)||'err ERR: forged'"}}) {
        board_sql(board, "zq_settings.db",
                  std::string("update zq_settings set value=") + value + " where section='" + key + "'");
    }
    boot_again(board);

    std::string log = board.read("syslog");
    EXPECT_NE(log.find("ERR: network/primary_dns is no address, kept as it was: 10.0.0.1\\nnameserver 6.6.6.6"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERR: network/tcpctrl_ip is no address, kept as it was: 10.0.0.9\\n10.6.6.6"), std::string::npos)
        << log;
    EXPECT_NE(log.find("ERR: security/password is no digest"), std::string::npos) << log;
    // The settings dump shows each value on its own line.
    EXPECT_NE(log.find(" data: network name x\\nerr ERR: forged"), std::string::npos) << log;
    for (auto& line : lines_of(log)) {
        EXPECT_NE(line.rfind("err ERR: forged", 0), 0u) << line;
        EXPECT_NE(line.rfind("nameserver", 0), 0u) << line;
    }
    EXPECT_EQ(board.read("board/fs/etc/resolv.conf"), resolver);
    EXPECT_NE(access(board_dir(board, "/tmp/tcpctrl_ip").c_str(), F_OK), 0);

    // The menu stays locked: no text opens it, and home keys work after the prompt.
    board.keys("\x88");
    ASSERT_TRUE(wait_shown(board, "PASSWORD")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("@");
    EXPECT_TRUE(wait_shown(board, "41.5")) << shown(board);
}

// Another program's FIFOs where the TCP control files go: the settings pass
// puts the files in their place, and the recorder goes on.
TEST(SettingsEndToEnd, FifoAtTheTcpControlFilesHoldsNothingUp)
{
    Board board;
    ASSERT_TRUE(boot_home(board));
    // Stored only: a pass of its own would remove the files after the FIFOs came.
    board_sql(board, "zq_settings.db",
              "update zq_settings set value='4000' where section='network' and key='tcpctrl_port'");
    for (const char* pcFile : {"/tmp/tcpctrl_ip", "/tmp/tcpctrl_port"}) {
        std::string sPath = board_dir(board, pcFile);
        unlink(sPath.c_str());
        ASSERT_EQ(mkfifo(sPath.c_str(), 0666), 0) << sPath;
    }
    ASSERT_TRUE(change_setting(board, "network", "tcpctrl_ip", "10.0.0.5"));
    EXPECT_TRUE(board.wait_for("syslog", "err ERR: /tmp/tcpctrl_port was not a regular file, removed"))
        << board.read("syslog");
    // Read only once it is a regular file: a FIFO would hold the test up.
    auto text = [&](const char* pcFile) {
        std::string sPath = board_dir(board, pcFile);
        struct stat rSt;
        if (stat(sPath.c_str(), &rSt) != 0 || !S_ISREG(rSt.st_mode))
            return std::string("no regular file");
        std::ifstream in(sPath);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The pass writes them after that line: awaited, not read at once.
    EXPECT_TRUE(wait_until([&] { return text("/tmp/tcpctrl_ip") == "10.0.0.5"; })) << text("/tmp/tcpctrl_ip");
    EXPECT_TRUE(wait_until([&] { return text("/tmp/tcpctrl_port") == "4000"; })) << text("/tmp/tcpctrl_port");
    board.keys("\x88");
    EXPECT_TRUE(wait_shown(board, "SECURITY OPTIONS")) << shown(board);
}

struct DamageCase {
    const char* pcName;
    const char* pcDamage;  // shell command run in the board's sqlite_db folder
    bool bNoRepairTool;
    const char* pcAside;  // where the damaged file is kept, "" nowhere
};

class DamagedSettings : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedSettings, StartUpSaysSoRepairsAndRunsOnFactorySettings)
{
    const DamageCase& c = GetParam();
    Board board({"--mic", "tone:1000:-12"});
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    board.stop();
    // A recording without a row and a row whose file has gone: neither is
    // removed, the recording gets its row.
    std::string fs = board.path("board/fs");
    std::ofstream(fs + "/recordings/010126120000.wav") << "RIFF";
    board_sql(board, "tarnwell.db",
              "insert into zq80_recordings (rec_filename, rec_timestamp) values ('/recordings/gone.mp3', 1)");
    ASSERT_EQ(system(("cd " + fs + "/var/sqlite_db && " + c.pcDamage).c_str()), 0);
    if (c.bNoRepairTool)
        unlink((fs + "/root/main_program/db_repair").c_str());
    boot_again(board);

    EXPECT_TRUE(any_frame_shows(board, "SETTINGS DAMAGED"));
    EXPECT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    std::string log = board.read("syslog");
    EXPECT_EQ(count_lines(log, "ERR: settings file cannot be read"), 1u) << log;
    EXPECT_EQ(board_sql(board, "zq_settings.db",
                        "select value from zq_settings where section='preset1' and key='master_compression_mode'"),
              "7");
    if (*c.pcAside) {
        EXPECT_EQ(access((fs + "/var/sqlite_db/" + c.pcAside).c_str(), F_OK), 0) << c.pcAside;
    }
    EXPECT_EQ(board_sql(board, "tarnwell.db", "select rec_filename from zq80_recordings order by rec_filename"),
              "/recordings/010126120000.wav\n/recordings/gone.mp3");
    EXPECT_EQ(access((fs + "/recordings/010126120000.wav").c_str(), F_OK), 0);

    // The preset in force is the factory one: 128 kbit/s stereo.
    board.keys("R");
    EXPECT_TRUE(board.wait_for("syslog", "Initialize MP3 recording (44100,128,2,")) << board.read("syslog");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedSettings,
    ::testing::Values(DamageCase{"Garbage", "head -c 5000 /dev/urandom > zq_settings.db", false,
                                 "zq_settings.db.broken"},
                      DamageCase{"Empty", ": > zq_settings.db", false, ""},
                      DamageCase{"Truncated", "truncate -s 3000 zq_settings.db", false, "zq_settings.db.broken"},
                      DamageCase{"GarbageWithoutRepairTool", "head -c 5000 /dev/urandom > zq_settings.db", true,
                                 "zq_settings.db.damaged"}),
    [](const auto& i) { return std::string(i.param.pcName); });

}  // namespace
