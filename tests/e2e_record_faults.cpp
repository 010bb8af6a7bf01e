// Recordings on a board whose sound device or crypto card misbehaves while
// the user records: what reaches the file, the LCD and the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio_check.h"
#include "e2e.h"

namespace {

using namespace std::chrono_literals;

std::string recording_file(Board& board, const std::string& name)
{
    return slurp(board_dir(board, "/recordings/") + name);
}

bool recording_shown(const Board& board)
{
    return wait_shown(board, "RECORDING. . .");
}

// Boots the board in a compression mode, keeping recordings of any length.
void boot(Board& board, const char* mode)
{
    board.start();
    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    ASSERT_TRUE(change_setting(board, "preset1", "master_compression_mode", mode));
    ASSERT_TRUE(change_setting(board, "preset1", "min_length", "0"));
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
    std::this_thread::sleep_for(4s);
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

}  // namespace
