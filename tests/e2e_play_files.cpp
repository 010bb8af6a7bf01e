// WAV files that other programs wrote, crafted ones and things that are no
// file at all, played from the browser on a board: each
// plays what its samples decode to, or comes back with its message, and the
// stop key ends every playback at once.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio_check.h"
#include "e2e.h"

namespace {

const std::string kBrowserBar = "SELECT     DOWN        UP           RETURN";

std::string put_le(std::string s, size_t at, unsigned v, int n)
{
    for (int i = 0; i < n; i++)
        s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

std::string chunk(const std::string& sId, const std::string& sBody)
{
    return put_le(sId + "    ", 4, unsigned(sBody.size()), 4) + sBody + (sBody.size() % 2 ? std::string(1, '\0') : "");
}

// The file with a chunk put in front of `data` or behind the end.
std::string with_chunk(const std::string& sWav, const std::string& sChunk, bool bBeforeData)
{
    size_t uiData = sWav.find("data");
    std::string s = bBeforeData ? sWav.substr(0, uiData) + sChunk + sWav.substr(uiData) : sWav + sChunk;
    return put_le(s, 4, unsigned(s.size() - 8), 4);
}

// A file that sox makes of tones, another on each channel.
std::string sox_wav(const std::string& sDir, const std::string& sFormat, int iChannels, int iSeconds = 6)
{
    std::string sOut = sDir + "/made.wav";
    std::string sTones = "sine 440";
    for (int i = 1; i < iChannels; i++)
        sTones += " sine " + std::to_string(440 + 220 * i);
    command_output("sox -n " + sFormat + " -c " + std::to_string(iChannels) + " '" + sOut + "' synth " +
                   std::to_string(iSeconds) + " " + sTones + " gain -6 2>&1");
    return slurp(sOut);
}

// What the device is to play of a file: sox decodes it to its own sample
// size at 8 bits, to 16 bits otherwise.
std::string decoded(const std::string& sDir, const std::string& sWav)
{
    std::string sIn = sDir + "/in.wav", sOut = sDir + "/out.raw";
    std::ofstream(sIn, std::ios::binary) << sWav;
    bool b8 = le16(sWav, 34) == 8;
    command_output("sox '" + sIn + "' -t raw " + (b8 ? "-e unsigned -b 8" : "-e signed -b 16") + " -D '" + sOut +
                   "' 2>&1");
    return slurp(sOut);
}

// Samples alike within one step of the last bit: the player keeps the upper
// bits of a larger sample, sox rounds them.
bool same_samples(const std::string& sHeard, const std::string& sWant, bool b8)
{
    if (sHeard.size() != sWant.size())
        return false;
    for (size_t i = 0; i + (b8 ? 1 : 2) <= sHeard.size(); i += b8 ? 1 : 2) {
        int a = b8 ? (unsigned char)sHeard[i] : int(short(le16(sHeard, i)));
        int b = b8 ? (unsigned char)sWant[i] : int(short(le16(sWant, i)));
        if (a - b > 1 || b - a > 1)
            return false;
    }
    return true;
}

enum Outcome { kRefused, kToTheEnd, kStopped };

struct FileCase {
    const char* pcName;
    std::function<std::string(const std::string& sDir)> make;  // the file's bytes; null: a FIFO
    Outcome eOutcome;
};

// Sample sizes, rates and channel counts of the files that play are the
// unit tests' table; here one of each way a file comes on the board.
std::vector<FileCase> file_cases()
{
    auto plain = [](const std::string& d) { return sox_wav(d, "-r 44100 -b 16 -e signed", 2); };
    return {
        {"16-bit stereo 44.1 kHz", plain, kToTheEnd},
        {"chunk after data",
         [=](const std::string& d) { return with_chunk(plain(d), chunk("junk", std::string(40000, '\x7f')), false); },
         kToTheEnd},
        {"LIST chunk before data",
         [](const std::string& d) {
             return with_chunk(
                 sox_wav(d, "-r 44100 -b 16 -e signed", 2, 20),
                 chunk("LIST", "INFOISFT" + put_le("    ", 0, 14, 4) + "Lavf58.76.100" + std::string(1, '\0')), true);
         },
         kStopped},
        {"24-bit stereo 48 kHz", [](const std::string& d) { return sox_wav(d, "-r 48000 -b 24 -e signed", 2, 20); },
         kStopped},
        {"8-bit mono 8 kHz", [](const std::string& d) { return sox_wav(d, "-r 8000 -b 8 -e unsigned", 1, 20); },
         kStopped},
        {"7 channels", [](const std::string& d) { return sox_wav(d, "-r 44100 -b 16 -e signed", 7); }, kRefused},
        {"rate 0", [=](const std::string& d) { return put_le(plain(d), 24, 0, 4); }, kRefused},
        {"0 channels", [=](const std::string& d) { return put_le(plain(d), 22, 0, 2); }, kRefused},
        {"0-byte file", [](const std::string&) { return std::string(); }, kRefused},
        {"header and no audio",
         [](const std::string&) {
             std::string sFmt = put_le(put_le(std::string(16, '\0'), 0, 1, 2), 2, 2, 2);  // PCM, stereo
             sFmt = put_le(put_le(put_le(put_le(sFmt, 4, 44100, 4), 8, 176400, 4), 12, 4, 2), 14, 16, 2);
             std::string s = "RIFF    WAVE" + chunk("fmt ", sFmt) + chunk("data", "");
             return put_le(s, 4, unsigned(s.size() - 8), 4);
         },
         kRefused},
        {"FIFO", nullptr, kRefused},
    };
}

// Puts the case's file in place; false when it could not.
bool place_file(const FileCase& c, const std::string& sDir, const std::string& sPath)
{
    if (!c.make)
        return mkfifo(sPath.c_str(), 0644) == 0;
    std::ofstream(sPath, std::ios::binary | std::ios::trunc) << c.make(sDir);
    return true;
}

bool is_idle_home(const std::vector<std::string>& now)
{
    return now.size() == 4 && now[0].find("CONFERENCE MODE") != std::string::npos;
}

// The file information page with its export keys.
bool is_file_page(const std::vector<std::string>& now)
{
    return now.size() == 4 && now[3].rfind("E-MAIL", 0) == 0;
}

size_t starts(const Board& board)
{
    return count_lines(board.read("syslog"), "info Create Player task ");
}

// The browser is back with its own bar and the cursor on this row.
bool list_back_on(const Board& board, const std::string& sRow)
{
    return wait_lcd(board, [&](const std::vector<std::string>& now) {
        if (now.size() != 4 || now[3] != kBrowserBar)
            return false;
        for (int i = 0; i < 3; i++)
            if (now[size_t(i)] == "  " + sRow)
                return true;
        return false;
    });
}

// The rows of 0 to 2 that begin dark: only the cursor row is drawn inverse.
std::vector<int> inverse_rows(const Board& board)
{
    std::string frame = board.read("lcd");
    std::vector<int> rows;
    for (int r = 0; r < 3 && frame.size() == 640; r++)
        if ((unsigned char)frame[size_t(r) * 160] == 0xFF)
            rows.push_back(r);
    return rows;
}

// How often the text came on the LCD from the kept frame uiFrom on: runs
// of frames that show it.
size_t times_shown(const Board& board, const std::string& sText, size_t uiFrom)
{
    std::vector<std::vector<std::string>> frames = lcd_frames(board);
    size_t uiTimes = 0;
    bool bBefore = false;
    for (size_t i = uiFrom; i < frames.size(); i++) {
        bool bShows = false;
        for (const std::string& row : frames[i])
            bShows = bShows || row.find(sText) != std::string::npos;
        uiTimes += bShows && !bBefore;
        bBefore = bShows;
    }
    return uiTimes;
}

// The heard file's data.
std::string heard(const Board& board)
{
    std::string s = slurp(board.path("dsp_playback.wav"));
    return s.size() > 44 ? s.substr(44) : "";
}

// Cases from the browser, one after the other: the list comes back after
// each, on the entry played.
void play_from_the_browser(const std::vector<FileCase>& cases)
{
    Board board({"--clock-rate", "4"});
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    std::string sRec = board_dir(board, "/recordings/");
    std::vector<std::string> names, rows;
    for (size_t i = 0; i < cases.size(); i++) {
        std::string sName = std::string("1503101000") + char('0' + i / 10) + char('0' + i % 10) + ".wav";
        names.push_back(sName);
        rows.push_back(lcd_upper(browser_text(sName)));
        ASSERT_TRUE(place_file(cases[i], board.dir(), sRec + sName)) << cases[i].pcName;
        // newest first: the first case at the top
        board_sql(board, "tarnwell.db",
                  "insert into zq80_recordings (rec_filename, rec_timestamp, rec_duration) values ('/recordings/" +
                      names.back() + "', " + std::to_string(1268647200 - long(i)) + ", 6)");
    }
    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON")) << shown(board);
    board.keys("***!");
    ASSERT_TRUE(list_back_on(board, rows[0])) << shown(board);

    for (size_t i = 0; i < cases.size(); i++) {
        const FileCase& c = cases[i];
        SCOPED_TRACE(c.pcName);
        if (i > 0) {
            board.keys("@");
            ASSERT_TRUE(list_back_on(board, rows[i])) << shown(board);
        }
        std::string sFile = c.make ? slurp(sRec + names[i]) : "";  // a FIFO would hold the test up
        size_t uiStarts = starts(board);
        size_t uiRefused = count_lines(board.read("syslog"), "cannot be played");
        size_t uiFrames = lcd_frames(board).size();
        // each playback begins the device's file anew
        unlink(board.path("dsp_playback.wav").c_str());
        board.keys("P");
        if (c.eOutcome == kRefused) {
            ASSERT_TRUE(wait_until([&] { return count_lines(board.read("syslog"), "cannot be played") > uiRefused; }))
                << board.read("syslog");
            ASSERT_TRUE(list_back_on(board, rows[i])) << shown(board);
            EXPECT_EQ(starts(board), uiStarts);
            EXPECT_EQ(heard(board), "");
            EXPECT_EQ(times_shown(board, "ERROR READING FILE", uiFrames), 1u);
            // nothing plays: the stop key leaves the list as it is
            board.keys("S");
            ASSERT_TRUE(list_back_on(board, rows[i])) << shown(board);
            continue;
        }
        ASSERT_TRUE(wait_until([&] { return starts(board) > uiStarts; })) << board.read("syslog");
        std::string sWant = decoded(board.dir(), sFile);
        if (c.eOutcome == kStopped) {
            // a second of it reached the device: the stop key ends it there
            ASSERT_TRUE(wait_until([&] { return heard(board).size() >= sWant.size() / 20; }));
            board.keys("S");
        }
        ASSERT_TRUE(list_back_on(board, rows[i])) << shown(board);
        std::string sHeard = heard(board), sHeader = slurp(board.path("dsp_playback.wav"));
        EXPECT_EQ(le32(sHeader, 24), le32(sFile, 24));
        EXPECT_EQ(le16(sHeader, 22), le16(sFile, 22));
        if (c.eOutcome == kToTheEnd) {
            EXPECT_EQ(sHeard.size(), sWant.size()) << "all of it and nothing else";
        } else {
            EXPECT_GT(sHeard.size(), 0u);
            EXPECT_LT(sHeard.size(), sWant.size()) << "the stop key ended it";
            sWant.resize(std::min(sWant.size(), sHeard.size()));
        }
        EXPECT_TRUE(same_samples(sHeard, sWant, le16(sFile, 34) == 8));
    }
    EXPECT_GT(board.recorder_pid(), 0);
}

std::vector<FileCase> cases_of(bool bPlaying)
{
    std::vector<FileCase> cases;
    for (const FileCase& c : file_cases())
        if ((c.eOutcome != kRefused) == bPlaying)
            cases.push_back(c);
    return cases;
}

TEST(PlayFilesEndToEnd, ForeignAndCraftedFilesPlayRight)
{
    play_from_the_browser(cases_of(true));
}

TEST(PlayFilesEndToEnd, UnplayableFilesReturnWithTheirMessage)
{
    play_from_the_browser(cases_of(false));
}

// A device that stops taking data: the stop key ends the playback at once;
// left alone, the playback ends after a few seconds with an ERR line.
TEST(PlayFilesEndToEnd, DeviceThatStopsPlayingHoldsNothingUp)
{
    // the board's own pace: the stop key has the whole stall time to come
    Board board;
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    std::string sName = "150310100000.wav", sRow = lcd_upper(browser_text(sName));
    std::ofstream(board_dir(board, "/recordings/") + sName, std::ios::binary)
        << sox_wav(board.dir(), "-r 44100 -b 16 -e signed", 2);
    board_sql(board, "tarnwell.db",
              "insert into zq80_recordings (rec_filename, rec_timestamp, rec_duration) values ('/recordings/" + sName +
                  "', 1268647200, 6)");
    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON")) << shown(board);
    board.keys("***!");
    ASSERT_TRUE(list_back_on(board, sRow)) << shown(board);
    board.set_config("dsp_stall=1");
    const std::string kStalled = "err ERR: sound device took nothing";
    for (bool bStopKey : {true, false}) {
        SCOPED_TRACE(bStopKey ? "stop key" : "left alone");
        size_t uiStarts = starts(board);
        board.keys("P");
        ASSERT_TRUE(wait_until([&] { return starts(board) > uiStarts; })) << board.read("syslog");
        ASSERT_TRUE(wait_shown(board, "PLAYING")) << shown(board);
        if (bStopKey)
            board.keys("S");
        ASSERT_TRUE(list_back_on(board, sRow)) << shown(board);
        EXPECT_EQ(count_lines(board.read("syslog"), kStalled), bStopKey ? 0u : 1u);
        // what the device held was never heard
        EXPECT_EQ(heard(board), "");
    }
}

// Fast forward while playing works also after the volume page was open:
// '+', its Return, then 'G' jumps far past the end of a compressed file.
TEST(PlayFilesEndToEnd, FastForwardStaysBoundAfterTheVolumePage)
{
    Board board({"--clock-rate", "4"});
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    std::string sName = "150310100000.mp3", sMade = board.dir() + "/made.mp2";
    command_output("sox -n -r 44100 -c 2 -C 128 '" + sMade + "' synth 40 sine 440 sine 660 gain -6 2>&1");
    std::ofstream(board_dir(board, "/recordings/") + sName, std::ios::binary) << slurp(sMade);
    board_sql(board, "tarnwell.db",
              "insert into zq80_recordings (rec_filename, rec_timestamp, rec_duration) values ('/recordings/" + sName +
                  "', 1268647200, 40)");
    // played from its file page: a direct playback
    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON")) << shown(board);
    board.keys("***!");
    ASSERT_TRUE(list_back_on(board, lcd_upper(browser_text(sName)))) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_lcd(board, is_file_page)) << shown(board);
    // the compressed player decodes inside its start: it is playing before the start returns
    size_t uiOpened = count_lines(board.read("syslog"), "init_codec_for_file");
    board.keys("P");
    ASSERT_TRUE(wait_until([&] { return count_lines(board.read("syslog"), "init_codec_for_file") > uiOpened; }))
        << board.read("syslog");
    ASSERT_TRUE(wait_shown(board, "PLAYING")) << shown(board);
    board.keys("+");
    ASSERT_TRUE(wait_shown(board, "PLAYBACK VOLUME")) << shown(board);
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "PLAYING")) << shown(board);
    board.keys("GGG");
    ASSERT_TRUE(wait_lcd(board, is_idle_home)) << shown(board);
    EXPECT_LT(heard(board).size() / 4, 20u * 44100) << "the fast forward jumped";
}

// The playback screen: its title, a bar with filled cells, a position of
// iFrom to iTo seconds, and the INFO key.
bool playback_shown(const Board& board, const std::string& sTitle, int iFrom, int iTo, int* piSeconds = nullptr)
{
    return wait_lcd(board, [&](const std::vector<std::string>& rows) {
        int iSeconds = rows.size() == 4 ? clock_seconds(rows[2]) : -1;
        if (iSeconds < iFrom || iSeconds > iTo || rows[0].find(sTitle) == std::string::npos ||
            rows[1].find("\u2588") == std::string::npos || rows[3].find("INFO") == std::string::npos)
            return false;
        if (piSeconds != nullptr)
            *piSeconds = iSeconds;
        return true;
    });
}

// Played from the list, paused and resumed: the paused screen holds the
// position, the playing screen goes on from it with its soft key, and the
// list comes back at its end, on the entry played, whichever player played it.
TEST(PlayFilesEndToEnd, PausedAndResumedPlaybackEndsOnTheList)
{
    Board board({"--clock-rate", "4"});
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    const std::string sMade = board.dir() + "/made.mp2";
    // long enough that a loaded machine still pauses it while it plays
    command_output("sox -n -r 44100 -c 2 -C 128 '" + sMade + "' synth 40 sine 440 gain -6 2>&1");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"150310100000.mp3", slurp(sMade)},
        {"150310100001.wav", sox_wav(board.dir(), "-r 44100 -b 16 -e signed", 2, 40)}};
    std::vector<std::string> rows;
    for (size_t i = 0; i < files.size(); i++) {
        std::ofstream(board_dir(board, "/recordings/") + files[i].first, std::ios::binary) << files[i].second;
        rows.push_back(lcd_upper(browser_text(files[i].first)));
        board_sql(board, "tarnwell.db",
                  "insert into zq80_recordings (rec_filename, rec_timestamp, rec_duration) values ('/recordings/" +
                      files[i].first + "', " + std::to_string(1268647200 - long(i)) + ", 6)");
    }
    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON")) << shown(board);
    board.keys("***!");
    ASSERT_TRUE(list_back_on(board, rows[0])) << shown(board);
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i].first);
        if (i > 0) {
            board.keys("@");
            ASSERT_TRUE(list_back_on(board, rows[i])) << shown(board);
        }
        board.keys("P");
        ASSERT_TRUE(playback_shown(board, "PLAYING", 2, 20)) << shown(board);
        board.keys("P");
        int iHeld = 0;
        ASSERT_TRUE(playback_shown(board, "PAUSED", 2, 40, &iHeld)) << shown(board) << board.read("syslog");
        // On from about where it was held (a compressed file from the start
        // of its frame group), with its soft key long before the end.
        board.keys("P");
        EXPECT_TRUE(playback_shown(board, "PLAYING", iHeld - 1, iHeld + 15)) << shown(board);
        ASSERT_TRUE(list_back_on(board, rows[i])) << shown(board);
    }
}

// A month's recordings found by the date search: the one played comes back
// under the cursor at the end of its playback.
TEST(PlayFilesEndToEnd, DateSearchListComesBackOnTheEntryPlayed)
{
    Board board({"--clock-rate", "4"});
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    const std::string sMade = board.dir() + "/made.mp2";
    command_output("sox -n -r 44100 -c 2 -C 128 '" + sMade + "' synth 2 sine 440 gain -6 2>&1");
    const std::string sMp3 = slurp(sMade), sWav = sox_wav(board.dir(), "-r 44100 -b 16 -e signed", 2, 2);
    std::vector<std::string> rows;
    for (int i = 0; i < 4; i++) {
        std::string sName = std::string("1002101200") + char('0' + i) + (i % 2 ? "0.mp3" : "0.wav");
        std::ofstream(board_dir(board, "/recordings/") + sName, std::ios::binary) << (i % 2 ? sMp3 : sWav);
        board_sql(board, "tarnwell.db",
                  "insert into zq80_recordings (rec_filename, rec_timestamp, rec_duration) values ('/recordings/" +
                      sName + "', " + std::to_string(1265803200 + 10 * i) + ", 2)");
        rows.insert(rows.begin(), lcd_upper(browser_text(sName)));  // newest first
    }
    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON")) << shown(board);
    board.keys("*0210!");
    ASSERT_TRUE(list_back_on(board, rows[0])) << shown(board);
    // a compressed one, then a WAV one
    for (size_t i = 1; i < 3; i++) {
        SCOPED_TRACE(rows[i]);
        board.keys("@");
        ASSERT_TRUE(list_back_on(board, rows[i])) << shown(board);
        size_t uiStarts = starts(board);
        board.keys("P");
        ASSERT_TRUE(wait_until([&] { return starts(board) > uiStarts; })) << board.read("syslog");
        ASSERT_TRUE(list_back_on(board, rows[i])) << shown(board);
        EXPECT_EQ(inverse_rows(board), std::vector<int>{1});
    }
    // and one from its information page
    board.keys("@");
    ASSERT_TRUE(list_back_on(board, rows[3])) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_lcd(board, is_file_page)) << shown(board);
    size_t uiStarts = starts(board);
    board.keys("P");
    ASSERT_TRUE(wait_until([&] { return starts(board) > uiStarts; })) << board.read("syslog");
    ASSERT_TRUE(list_back_on(board, rows[3])) << shown(board);
}

// Tags the player does not read (a later version, or header flags that
// need decoding): the file plays from the list, and each play logs the
// fault once, not from its information step and its player both.
TEST(PlayFilesEndToEnd, UnreadTagIsLoggedOncePerPlay)
{
    Board board({"--clock-rate", "4"});
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    const std::string sMade = board.dir() + "/made.mp2";
    command_output("sox -n -r 44100 -c 2 -C 128 '" + sMade + "' synth 2 sine 440 gain -6 2>&1");
    // version, flags: 2.4; 2.3 with an extended header; 2.3 unsynchronised
    const std::vector<std::string> headers = {std::string("ID3\x04\x00\x00", 6), std::string("ID3\x03\x00\x40", 6),
                                              std::string("ID3\x03\x00\x80", 6)};
    std::vector<std::string> rows;
    for (size_t i = 0; i < headers.size(); i++) {
        std::string sName = std::string("15031010000") + char('0' + i) + ".mp3";
        std::ofstream(board_dir(board, "/recordings/") + sName, std::ios::binary)
            << headers[i] << std::string("\x00\x00\x00\x14", 4) << std::string(20, '\0') << slurp(sMade);
        rows.push_back(lcd_upper(browser_text(sName)));
        board_sql(board, "tarnwell.db",
                  "insert into zq80_recordings (rec_filename, rec_timestamp, rec_duration) values ('/recordings/" +
                      sName + "', " + std::to_string(1268647200 - long(i)) + ", 2)");
    }
    board.keys("#");
    ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON")) << shown(board);
    board.keys("***!");
    ASSERT_TRUE(list_back_on(board, rows[0])) << shown(board);
    size_t uiPlays = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        if (i > 0) {
            board.keys("@");
            ASSERT_TRUE(list_back_on(board, rows[i])) << shown(board);
        }
        for (int iPlay = 0; iPlay < 2; iPlay++) {
            SCOPED_TRACE(rows[i] + " play " + std::to_string(iPlay));
            size_t uiStarts = starts(board);
            board.keys("P");
            ASSERT_TRUE(wait_until([&] { return starts(board) > uiStarts; })) << board.read("syslog");
            ASSERT_TRUE(list_back_on(board, rows[i])) << shown(board);
            uiPlays++;
            EXPECT_EQ(count_lines(board.read("syslog"), "ERR: ID3 tag of "), uiPlays) << board.read("syslog");
        }
    }
}

// A recording on a data CD, from the CD key's list: its page, the play key
// plays it whole from the disc, and the disc is let go at the end. A FIFO on
// the disc is refused like one in /recordings.
TEST(PlayFilesEndToEnd, RecordingOnADataCdPlaysFromTheCdList)
{
    Board board({"--clock-rate", "4", "--cd", "data-closed"});
    board.set_config("lcd_history=1");
    const std::string sDisc = board.path("board/disc/");
    command_output("mkdir -p '" + sDisc + "'");
    const std::string sWav = sox_wav(board.dir(), "-r 44100 -b 16 -e signed", 2, 4);
    std::ofstream(sDisc + "a_tone.wav", std::ios::binary) << sWav;
    ASSERT_EQ(mkfifo((sDisc + "b_fifo.wav").c_str(), 0644), 0);
    ASSERT_TRUE(boot_home(board));
    auto mounts = [&] { return proc_file("/proc/" + std::to_string(board.recorder_pid()) + "/mounts"); };
    auto mounted = [&] { return mounts().find("/mnt/cdrom") != std::string::npos; };

    // played from the file's page, or with the play key in the list itself
    struct {
        const char* pcRow;
        bool bPlays;
        bool bFromPage;
    } aCases[] = {{"A_TONE.WAV", true, true}, {"B_FIFO.WAV", false, true}, {"B_FIFO.WAV", false, false}};
    for (const auto& rCase : aCases) {
        SCOPED_TRACE(std::string(rCase.pcRow) + (rCase.bFromPage ? " from its page" : " from the list"));
        board.keys("\x83");
        ASSERT_TRUE(list_back_on(board, aCases[0].pcRow)) << shown(board);
        if (std::string(rCase.pcRow) != aCases[0].pcRow) {
            board.keys("@");
            ASSERT_TRUE(list_back_on(board, rCase.pcRow)) << shown(board);
        }
        if (rCase.bFromPage) {
            board.keys("!");
            ASSERT_TRUE(wait_lcd(board, is_file_page)) << shown(board);
        }
        unlink(board.path("dsp_playback.wav").c_str());
        size_t uiStarts = starts(board);
        size_t uiRefused = count_lines(board.read("syslog"), "cannot be played");
        size_t uiFrames = lcd_frames(board).size();
        board.keys("P");
        if (rCase.bPlays) {
            ASSERT_TRUE(wait_until([&] { return starts(board) > uiStarts; })) << board.read("syslog");
            ASSERT_TRUE(wait_shown(board, "PLAYING")) << shown(board);
            // played to its end: the home screen
            ASSERT_TRUE(wait_lcd(board, is_idle_home)) << shown(board);
            std::string sWant = decoded(board.dir(), sWav);
            EXPECT_EQ(heard(board).size(), sWant.size()) << "all of it and nothing else";
            EXPECT_TRUE(same_samples(heard(board), sWant, false));
        } else {
            ASSERT_TRUE(wait_until([&] { return count_lines(board.read("syslog"), "cannot be played") > uiRefused; }))
                << board.read("syslog");
            EXPECT_EQ(starts(board), uiStarts);
            EXPECT_EQ(heard(board), "");
            EXPECT_EQ(times_shown(board, "ERROR READING FILE", uiFrames), 1u);
            // back to the disc's list, on the file
            ASSERT_TRUE(list_back_on(board, rCase.pcRow)) << shown(board);
        }
        EXPECT_TRUE(wait_until([&] { return !mounted(); })) << mounts();
    }
}

}  // namespace
