// Recordings on a board whose sound device or crypto card misbehaves while
// the user records: what reaches the file, the LCD and the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_check.h"
#include "e2e.h"

namespace {

using namespace std::chrono_literals;

// A recording's duration in the catalogue, in seconds; -1 without a row.
int row_duration(const Board& board, const std::string& name)
{
    std::string d = board_sql(board, "tarnwell.db",
                              "select rec_duration from zq80_recordings where rec_filename='/recordings/" + name + "'");
    return d.empty() ? -1 : std::stoi(d);
}

bool recording_shown(const Board& board)
{
    return wait_shown(board, "RECORDING. . .");
}

// Boots the board in a compression mode, keeping recordings of any length.
void boot(Board& board, const char* mode)
{
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", mode));
    ASSERT_TRUE(change_setting(board, "preset1", "min_length", "0"));
}

// A device that fails every read ends the recording about a second later,
// with the error on the LCD and in the log; what was recorded is kept.
TEST(RecordFaultsEndToEnd, SoundDeviceThatKeepsFailingStopsTheRecordingAndKeepsItsAudio)
{
    Board board({"--mic", "tone:1000:-12"});
    board.set_config("lcd_history=1");
    ASSERT_NO_FATAL_FAILURE(boot(board, "10"));

    board.keys("R");
    ASSERT_TRUE(recording_shown(board)) << shown(board);
    ASSERT_TRUE(record_for(board, 3));
    auto failed = std::chrono::steady_clock::now();
    board.set_config("dsp_read_fail=1");
    ASSERT_TRUE(board.wait_for("syslog", "err ERR: sound device read Input/output error", 30s)) << board.read("syslog");
    EXPECT_GE(std::chrono::steady_clock::now() - failed, 900ms) << "a fault shorter than a second stopped it";
    EXPECT_TRUE(wait_until([&] { return any_frame_shows(board, "SOUND DEVICE ERROR"); }, 30s)) << shown(board);
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);

    std::vector<std::string> names = recordings(board);
    ASSERT_EQ(names.size(), 1u);
    std::string file = recording_file(board, names[0]);
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(le32(file, 4), file.size() - 8);
    EXPECT_EQ(le32(file, 40), file.size() - 44);
    double seconds = double(file.size() - 44) / 176400;
    EXPECT_GE(seconds, 2.5);
    EXPECT_LT(seconds, 8);
    EXPECT_NEAR(row_duration(board, names[0]), seconds, 1);
    // Recording ended: the record key is the start again.
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
}

// Reads that deliver less than a block are completed from the device: the
// file holds the tone without gaps of silence, and no more audio than the
// time it took.
TEST(RecordFaultsEndToEnd, ShortReadsAreCompletedNotPaddedWithSilence)
{
    Board board({"--mic", "tone:1000:-12"});
    board.set_config("dsp_read_max=1000");  // a mono block is 2304 bytes
    ASSERT_NO_FATAL_FAILURE(boot(board, "2"));

    auto pressed = std::chrono::steady_clock::now();
    board.keys("R");
    ASSERT_TRUE(recording_shown(board)) << shown(board);
    ASSERT_TRUE(record_for(board, 4));
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();

    std::vector<std::string> names = recordings(board);
    ASSERT_EQ(names.size(), 1u);
    std::string file = recording_file(board, names[0]);
    int frames = 0;
    auto pcm = decode(file.substr(id3_size(file)), &frames);
    ASSERT_GT(frames, 100);
    EXPECT_LE(frames * 1152.0 / 44100, wall) << "more audio than time";
    double freq = 0, db = 0;
    tone_of(pcm[0], &freq, &db);
    EXPECT_NEAR(freq, 1000, 5);
    // A -12 dBFS tone of 1 kHz is near zero for a sample or two per crossing;
    // a padded block would hold hundreds of silent samples.
    size_t run = 0, longest = 0;
    for (size_t i = 2304; i + 2304 < pcm[0].size(); i++) {
        run = std::fabs(pcm[0][i]) < 200 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 8u) << "silence inside the recording";
}

// Starts a scrambled recording with card A in the reader.
void start_scrambled(Board& board)
{
    board.set_config("lcd_history=1");
    ASSERT_NO_FATAL_FAILURE(boot(board, "2"));
    ASSERT_TRUE(change_setting(board, "security", "cryptocard", "1"));
    board.keys("R");
    ASSERT_TRUE(recording_shown(board)) << shown(board);
}

// Another card put in during a scrambled recording scrambles nothing: the
// recording stops at the next group with the card error, keeping what the
// first card scrambled. Pulling the card ends it the same way.
TEST(RecordFaultsEndToEnd, CardSwappedOrPulledDuringAScrambledRecordingStopsIt)
{
    for (const char* next : {"B", "none"}) {
        SCOPED_TRACE(next);
        Board board({"--mic", "tone:1000:-12", "--card", "A"});
        ASSERT_NO_FATAL_FAILURE(start_scrambled(board));
        ASSERT_TRUE(record_for(board, 3));
        board.set_config(std::string("card=") + next);
        EXPECT_TRUE(wait_until([&] { return any_frame_shows(board, "CRYPTOCARD ERROR"); }, 30s)) << shown(board);
        ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
        if (std::string(next) == "B") {
            EXPECT_NE(board.read("syslog").find("err ERR: MP3 recording: another crypto card in the reader"),
                      std::string::npos)
                << board.read("syslog");
        }

        // Once the reader gave another answer than card A's number, nothing
        // more was enciphered.
        std::vector<std::string> devices = lines_of(board.read("devices"));
        size_t swapped = devices.size();
        for (size_t i = 0; i < devices.size(); i++)
            if (devices[i].find("/dev/cryptocard CC_REQ_CARDNUMBER") == 0 &&
                devices[i].find("1001000017") == std::string::npos && swapped == devices.size())
                swapped = i;
        ASSERT_LT(swapped, devices.size()) << board.read("devices");
        for (size_t i = swapped; i < devices.size(); i++)
            EXPECT_EQ(devices[i].find("/dev/cryptocard CC_REQ_ENCODE"), std::string::npos) << devices[i];

        std::vector<std::string> names = recordings(board);
        ASSERT_EQ(names.size(), 1u);
        std::string file = recording_file(board, names[0]);
        size_t audio = file.size() - id3_size(file);
        EXPECT_EQ(audio % 418, 0u);
        EXPECT_GE(audio / 418, 2u * 32) << "the first card's groups are kept";
        EXPECT_GE(row_duration(board, names[0]), 2);
    }
}

// With the card option and no card the record key says so and logs it.
TEST(RecordFaultsEndToEnd, RecordKeyWithoutACardShowsTheProblem)
{
    Board board({"--card", "none"});
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "security", "cryptocard", "1"));
    board.keys("R");
    EXPECT_TRUE(wait_shown(board, "NO CRYPTOCARD FOUND")) << shown(board);
    EXPECT_TRUE(board.wait_for("syslog", "err ERR: no crypto card, needed for recording", 10s)) << board.read("syslog");
    // Keys are handled one at a time: once a digit, which does nothing on
    // the page, is read, the record key has done all it does.
    board.keys("5");
    ASSERT_TRUE(board.wait_for("syslog", "(0x35)")) << board.read("syslog");
    EXPECT_TRUE(recordings(board).empty());
    EXPECT_EQ(shown(board).find("RECORDING. . ."), std::string::npos) << shown(board);

    // The problem page: return goes home, retry starts the recording once a
    // card is in the reader.
    auto is_page = [](const std::vector<std::string>& rows) {
        return rows.size() == 4 && rows[0].find("PROBLEM") != std::string::npos &&
               rows[1].find("NO CRYPTOCARD FOUND") != std::string::npos &&
               rows[2].find("NEEDED FOR RECORDING") != std::string::npos && rows[3].rfind("RETRY", 0) == 0 &&
               rows[3].find("RETURN") != std::string::npos;
    };
    ASSERT_TRUE(wait_lcd(board, is_page)) << shown(board);
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    board.keys("R");
    ASSERT_TRUE(wait_lcd(board, is_page)) << shown(board);
    board.keys("!");
    auto refusals = [&] { return count_lines(board.read("syslog"), "err ERR: no crypto card, needed for recording"); };
    ASSERT_TRUE(wait_until([&] { return refusals() == 3; }, 30s)) << "still no card: " << refusals();
    ASSERT_TRUE(wait_lcd(board, is_page)) << shown(board);
    board.set_config("card=A");
    board.keys("!");
    EXPECT_TRUE(recording_shown(board)) << shown(board);
}

}  // namespace
