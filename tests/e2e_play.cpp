// Recordings made by keys and played back by the play key, compared with
// what the board's sound device played; damaged files on the same board.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio_check.h"
#include "e2e.h"

namespace {

const double kToneHz = 1000;

struct PlayMode {
    int iMode;
    const char* pcExt;
};

// The played file's samples by channel.
std::vector<std::vector<double>> played(const Board& board, int* piChannels, unsigned* puiRate)
{
    std::string s = slurp(board.path("dsp_playback.wav"));
    std::vector<std::vector<double>> pcm(2);
    if (s.size() < 44)
        return pcm;
    int iCh = le16(s, 22) == 1 ? 1 : 2;
    if (piChannels)
        *piChannels = iCh;
    if (puiRate)
        *puiRate = le32(s, 24);
    size_t uiFrames = (s.size() - 44) / (2 * size_t(iCh));
    for (int c = 0; c < iCh; c++) {
        std::vector<double>& v = pcm[size_t(c)];
        v.resize(uiFrames);
        const char* p = s.data() + 44 + 2 * size_t(c);
        for (size_t i = 0; i < uiFrames; i++, p += 2 * size_t(iCh)) {
            short x;
            memcpy(&x, p, 2);
            v[i] = x;
        }
    }
    return pcm;
}

// Samples per channel of the recording, as it should sound.
size_t recorded_frames(const std::string& sFile, const char* pcExt, int* piChannels)
{
    if (strcmp(pcExt, ".wav") == 0) {
        *piChannels = le16(sFile, 22);
        return (sFile.size() - 44) / (2 * size_t(*piChannels));
    }
    return size_t(count_frames(sFile.substr(id3_size(sFile)), piChannels)) * 1152;
}

// Records by keys in the preset's current mode for that much audio and
// stops; the file's name in /recordings, empty when it did not come.
std::string record_by_keys(Board& board, double dSeconds)
{
    size_t uiBefore = recordings(board).size();
    board.keys("R");
    if (!wait_shown(board, "RECORDING. . ."))
        return "";
    if (testing::AssertionResult rGrown = record_for(board, dSeconds); !rGrown) {
        ADD_FAILURE() << rGrown.message();
        return "";
    }
    board.keys("S");
    if (!wait_shown(board, "BITRATE"))
        return "";
    std::vector<std::string> names = recordings(board);
    if (names.size() != uiBefore + 1)
        return "";
    for (const std::string& n : names)
        if (board_sql(board, "tarnwell.db",
                      "select count(*) from zq80_recordings where rec_filename='/recordings/" + n +
                          "' and rec_id=(select max(rec_id) from zq80_recordings)") == "1")
            return n;
    return "";
}

// The played audio against the recording: its length, less at most the
// drain the player drops at its end, and its tone on every channel.
void expect_played_as_recorded(const Board& board, const std::string& sFile, const char* pcExt)
{
    int iRecChannels = 0, iPlayChannels = 0;
    unsigned uiRate = 0;
    size_t uiRecorded = recorded_frames(sFile, pcExt, &iRecChannels);
    std::vector<std::vector<double>> pcm = played(board, &iPlayChannels, &uiRate);
    EXPECT_EQ(uiRate, 44100u);
    // mono may be played on both channels
    EXPECT_GE(iPlayChannels, iRecChannels);
    ASSERT_GT(iPlayChannels, 0);
    size_t uiDrain = (strcmp(pcExt, ".wav") == 0 ? 8000 : 18432 + 8192) / (2 * size_t(iPlayChannels));
    if (strcmp(pcExt, ".wav") != 0) {
        // The compressed player puts one frame of silence behind the last
        // one; a slow end step lets the device play it before the reset.
        size_t uiSilent = 0;
        while (uiSilent < 1152 && uiSilent < pcm[0].size()) {
            size_t i = pcm[0].size() - 1 - uiSilent;
            bool bZero = true;
            for (int c = 0; c < iPlayChannels; c++)
                bZero = bZero && pcm[size_t(c)][i] == 0;
            if (!bZero)
                break;
            uiSilent++;
        }
        size_t uiHeard = pcm[0].size() - uiSilent;
        for (int c = 0; c < iPlayChannels; c++)
            pcm[size_t(c)].resize(uiHeard);
    }
    EXPECT_LE(pcm[0].size(), uiRecorded);
    EXPECT_GE(pcm[0].size() + uiDrain, uiRecorded);
    ASSERT_GT(pcm[0].size(), 8 * 1152u);
    for (int c = 0; c < iPlayChannels; c++) {
        double dFreq = 0, dDb = 0;
        tone_of(pcm[size_t(c)], &dFreq, &dDb);
        EXPECT_NEAR(dFreq, kToneHz, 5) << "channel " << c;
        EXPECT_NEAR(dDb, 20 * std::log10(32767 * std::pow(10, -12 / 20.0) / std::sqrt(2.0)), 1.5) << "channel " << c;
    }
}

// Presses the keys that start a playback (the play key) and waits for the
// screen of its end, home unless told; the frames shown meanwhile had the
// playing screen with its position and slider moving.
void play_to_the_end(Board& board, const std::string& sKeys = "P",
                     const std::function<bool(const std::vector<std::string>&)>& end = is_home)
{
    size_t uiStarts = count_lines(board.read("syslog"), "info Create Player task ");
    size_t uiFrames = lcd_frames(board).size();
    board.keys(sKeys);
    ASSERT_TRUE(wait_until([&] { return count_lines(board.read("syslog"), "info Create Player task ") > uiStarts; }))
        << board.read("syslog");
    ASSERT_TRUE(wait_lcd(board, end)) << shown(board);
    std::vector<std::vector<std::string>> frames = lcd_frames(board);
    std::vector<std::string> playing;  // position rows, each with its slider
    for (size_t i = uiFrames; i < frames.size(); i++)
        if (frames[i].size() == 4 && frames[i][0].find("PLAYING") != std::string::npos)
            playing.push_back(frames[i][2] + "|" + frames[i][1]);
    ASSERT_FALSE(playing.empty());
    EXPECT_NE(playing.front().find("00:00:00"), std::string::npos) << playing.front();
    EXPECT_EQ(playing.back().find("00:00:00"), std::string::npos) << "the position went on";
    // A stop key that a loaded board takes late makes a longer recording: the
    // position is bounded by the recordings' lengths, not by a guess of them.
    int iHours = -1, iMinutes = -1, iSeconds = -1;
    ASSERT_EQ(sscanf(playing.back().c_str(), " %d:%d:%d|", &iHours, &iMinutes, &iSeconds), 3) << playing.back();
    int iLongest = std::stoi(board_sql(board, "tarnwell.db", "select max(rec_duration) from zq80_recordings"));
    EXPECT_LE(iHours * 3600 + iMinutes * 60 + iSeconds, iLongest + 1) << playing.back();
    EXPECT_NE(playing.front().substr(playing.front().find('|')), playing.back().substr(playing.back().find('|')))
        << "the slider moved";
}

// One board records in every mode by keys and plays each recording back.
TEST(PlayEndToEnd, RecordingsOfEveryModePlayBackWithTheirLengthAndTone)
{
    const PlayMode aModes[] = {{10, ".wav"}, {1, ".mp3"}, {2, ".mp3"}, {3, ".mp3"}, {4, ".mp3"},
                               {5, ".mp3"},  {6, ".mp3"}, {7, ".mp3"}, {8, ".mp3"}, {9, ".mp3"}};
    Board board({"--mic", "tone:1000:-12", "--clock-rate", "4"});
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "min_length", "1"));
    std::string sDir = board_dir(board, "/recordings/");
    for (const PlayMode& m : aModes) {
        SCOPED_TRACE("mode " + std::to_string(m.iMode));
        ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", std::to_string(m.iMode)));
        std::string sName = record_by_keys(board, 3.6);
        ASSERT_FALSE(sName.empty()) << shown(board);
        ASSERT_EQ(sName.substr(12), m.pcExt);
        std::string sFile = slurp(sDir + sName);
        play_to_the_end(board);
        expect_played_as_recorded(board, sFile, m.pcExt);

        if (m.iMode == 10 || m.iMode == 7) {
            // The same recording damaged: no crash, no hang, the home screen again.
            std::string sDamaged = sFile.substr(0, std::min<size_t>(sFile.size(), 30000));
            for (size_t i = 0; i < std::min<size_t>(sDamaged.size(), 64); i++)
                sDamaged[i] = (i % 3) ? '\0' : '\xff';
            std::ofstream(sDir + sName, std::ios::binary | std::ios::trunc) << sDamaged;
            size_t uiStarts = count_lines(board.read("syslog"), "init_codec_for_file");
            board.keys("P");
            ASSERT_TRUE(wait_until([&] { return count_lines(board.read("syslog"), "init_codec_for_file") > uiStarts; }))
                << board.read("syslog");
            ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& now) {
                return now.size() == 4 && now[0].find("CONFERENCE MODE") != std::string::npos;
            })) << shown(board);
            EXPECT_GT(board.recorder_pid(), 0);
        }
    }
}

// A card-scrambled recording plays to its tone only with its card and PIN;
// a wrong PIN, another card or none give their problem pages, and each
// failure forgets the PIN.
TEST(PlayEndToEnd, ScrambledRecordingPlaysOnlyWithItsCardAndPin)
{
    Board board({"--mic", "tone:1000:-12", "--clock-rate", "4", "--card", "A"});
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "min_length", "1"));
    ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", "7"));
    ASSERT_TRUE(change_setting(board, "security", "cryptocard", "1"));
    std::string sName = record_by_keys(board, 3.6);
    ASSERT_FALSE(sName.empty()) << shown(board);
    std::string sFile = slurp(board_dir(board, "/recordings/") + sName);
    ASSERT_NE(sFile.substr(0, id3_size(sFile)).find("Encrypted"), std::string::npos);

    auto page = [&](const char* pcLine1, const char* pcLine2) {
        return wait_lcd(board, [&](const std::vector<std::string>& rows) {
            return rows.size() == 4 && rows[0].find("PROBLEM") != std::string::npos &&
                   rows[1].find(pcLine1) != std::string::npos && rows[2].find(pcLine2) != std::string::npos &&
                   rows[3].rfind("RETRY", 0) == 0;
        });
    };
    auto prompts = [&] { return count_lines(board.read("syslog"), "info Do PIN CODE"); };

    board.keys("P");
    ASSERT_TRUE(wait_shown(board, "PIN CODE FOR")) << shown(board);
    board.keys("9999!");
    ASSERT_TRUE(page("CRYPTOCARD FOUND", "PIN FAILED")) << shown(board);
    // retry: the failure forgot the PIN, so it is asked again
    board.keys("!");
    ASSERT_TRUE(wait_until([&] { return prompts() == 2; })) << board.read("syslog");
    ASSERT_TRUE(wait_shown(board, "PIN CODE FOR")) << shown(board);
    ASSERT_NO_FATAL_FAILURE(play_to_the_end(board, "1234!"));
    std::vector<std::vector<double>> pcm = played(board, nullptr, nullptr);
    int iDuration = std::stoi(board_sql(board, "tarnwell.db", "select rec_duration from zq80_recordings"));
    EXPECT_NEAR(double(pcm[0].size()) / 44100, iDuration, 1.0);
    ASSERT_GT(pcm[0].size(), 8 * 1152u);
    for (int c = 0; c < 2; c++) {
        double dFreq = 0, dDb = 0;
        tone_of(pcm[size_t(c)], &dFreq, &dDb);
        EXPECT_NEAR(dFreq, kToneHz, 5) << "channel " << c;
    }
    // The kept PIN serves the next start.
    ASSERT_NO_FATAL_FAILURE(play_to_the_end(board));
    EXPECT_EQ(prompts(), 2u);

    board.set_config("card=B");
    board.keys("P");
    ASSERT_TRUE(page("CRYPTOCARD FOUND", "WRONG CARD")) << shown(board);
    board.set_config("card=none");
    board.keys("!");
    ASSERT_TRUE(page("NO CRYPTOCARD FOUND", "NEEDED FOR PLAYBACK")) << shown(board);
    // With the card back the PIN is asked again; CANCEL goes home, idle.
    board.set_config("card=A");
    board.keys("!");
    ASSERT_TRUE(wait_until([&] { return prompts() == 3; })) << board.read("syslog");
    ASSERT_TRUE(wait_shown(board, "PIN CODE FOR")) << shown(board);
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    EXPECT_EQ(count_lines(board.read("syslog"), "info Create Player task "), 2u);
    EXPECT_EQ(board.read("syslog").find("1234"), std::string::npos) << "the PIN is never logged";
}

// Files opened by the player since a count of them, in their order.
std::vector<std::string> played_files(const Board& board, size_t uiFrom)
{
    std::vector<std::string> files;
    for (const std::string& line : lines_of(board.read("syslog"))) {
        size_t at = line.find("init_codec_for_file(");
        if (at != std::string::npos)
            files.push_back(line.substr(at + 20, line.size() - at - 21));
    }
    files.erase(files.begin(), files.begin() + std::min(uiFrom, files.size()));
    return files;
}

// Three recordings by keys through the browser: listed newest first, one
// played from the list, and the play queue built, reordered and cut by keys
// plays in its own order to the home screen.
TEST(PlayEndToEnd, BrowserEntryAndPlayQueuePlayInTheirOrder)
{
    const PlayMode aModes[] = {{10, ".wav"}, {1, ".mp3"}, {10, ".wav"}};
    Board board({"--mic", "tone:1000:-12", "--clock-rate", "4"});
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "min_length", "1"));
    std::vector<std::string> names, files, rows;  // oldest first
    for (const PlayMode& m : aModes) {
        ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", std::to_string(m.iMode)));
        names.push_back(record_by_keys(board, 2.8));
        ASSERT_FALSE(names.back().empty()) << shown(board);
        ASSERT_EQ(names.back().substr(12), m.pcExt);
        files.push_back(slurp(board_dir(board, "/recordings/") + names.back()));
        rows.push_back(lcd_upper(browser_text(names.back())));
    }
    const std::string kBrowserBar = "SELECT     DOWN        UP           RETURN";
    auto browser = [&] {
        board.keys("#");
        ASSERT_TRUE(wait_shown(board, "SHOW RECORDING MADE ON")) << shown(board);
        board.keys("***!");
        ASSERT_TRUE(wait_lcd(board, {"  " + rows[2], " " + rows[1], " " + rows[0], kBrowserBar})) << shown(board);
    };
    ASSERT_NO_FATAL_FAILURE(browser());

    // The middle one played from the list, back to the list at its end.
    size_t uiOpened = played_files(board, 0).size();
    board.keys("@");
    ASSERT_TRUE(wait_shown(board, "  " + rows[1])) << shown(board);
    ASSERT_NO_FATAL_FAILURE(play_to_the_end(
        board, "P", [&](const std::vector<std::string>& now) { return now.size() == 4 && now[3] == kBrowserBar; }));
    EXPECT_EQ(played_files(board, uiOpened), std::vector<std::string>{"/recordings/" + names[1]});
    expect_played_as_recorded(board, files[1], ".mp3");

    // Queued oldest, newest, middle; the middle moved up, the oldest deleted.
    board.keys("%%");
    ASSERT_TRUE(wait_lcd(board, is_home)) << shown(board);
    ASSERT_NO_FATAL_FAILURE(browser());
    board.keys("@@\x87");
    ASSERT_TRUE(board.wait_for("syslog", "listplay = 1 where"));
    board.keys("$$\x87");
    ASSERT_TRUE(board.wait_for("syslog", "listplay = 2 where"));
    board.keys("@\x87");
    ASSERT_TRUE(board.wait_for("syslog", "listplay = 3 where"));
    ASSERT_TRUE(wait_shown(board, "  " + rows[1])) << shown(board);
    board.keys("%%");
    ASSERT_TRUE(wait_lcd(board, is_home)) << shown(board);
    const std::string kQueueBar = "PLAY        DOWN        UP           RETURN";
    board.keys("\x87");
    ASSERT_TRUE(wait_lcd(board, {"  01-" + rows[0], " 02-" + rows[2], " 03-" + rows[1], kQueueBar})) << shown(board);
    board.keys("@@2");
    ASSERT_TRUE(wait_lcd(board, {" 01-" + rows[0], "  02-" + rows[1], " 03-" + rows[2], kQueueBar})) << shown(board);
    board.keys("$\x84");
    ASSERT_TRUE(wait_lcd(board, [&](const std::vector<std::string>& now) {
        return now.size() == 4 && now[0].find("01-" + rows[1]) != std::string::npos &&
               now[1].find("02-" + rows[2]) != std::string::npos && now[2].empty() && now[3] == kQueueBar;
    })) << shown(board);

    uiOpened = played_files(board, 0).size();
    ASSERT_NO_FATAL_FAILURE(play_to_the_end(board, "!"));
    EXPECT_EQ(played_files(board, uiOpened),
              (std::vector<std::string>{"/recordings/" + names[1], "/recordings/" + names[2]}));
    expect_played_as_recorded(board, files[2], ".wav");
    EXPECT_EQ(board_sql(board, "tarnwell.db",
                        "select group_concat(rec_filename) from (select rec_filename from zq80_recordings "
                        "where listplay > 0 order by listplay)"),
              "/recordings/" + names[1] + ",/recordings/" + names[2]);
}

}  // namespace
