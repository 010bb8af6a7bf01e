// The audio pump, the capture step, the level meter and the overload gain ramp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "audio_buffer.h"
#include "audio_mix.h"
#include "board_fixture.h"
#include "db_fixture.h"
#include "keymap.h"
#include "lcd_if.h"
#include "machine_struct.h"
#include "main.h"
#include "menu.h"
#include "menu_declarations.h"
#include "playmode.h"
#include "record.h"
#include "scheduler.h"
#include "wavehdr.h"

// The pump tests point this at the file being recorded or played; the playback case shows the
// player reads its extension.
extern std::string latest_recording;

namespace {

// Counts the lines of case_journal() that equal sLine in full, so a command queued twice gives 2
// instead of passing a plain find.
size_t journal_count(const std::string& sLine)
{
    size_t n = 0;
    for (const std::string& s : case_journal())
        n += s == sLine;
    return n;
}

// Each gain is masked to its 6-bit field, so 40 stays 40 and 64 would wrap to 0; bGPO2A is set so
// a test can check that a cut rewrites only the gain fields.
tPGA2500_Config gains(unsigned int uiA, unsigned int uiB)
{
    tPGA2500_Config r{};
    r.bGainA = uiA & 0x3F;
    r.bGainB = uiB & 0x3F;
    r.bGPO2A = 1;  // another field, which a cut must keep
    return r;
}

class Levels : public ::testing::Test {
protected:
    // Each test starts recording in stereo mode 7 with overload protection on, both gains at 40 in
    // the preset and in force, and the channel alternation at 0.
    void SetUp() override
    {
        iFdVu = open("/dev/lcd_vu", O_RDWR);
        ASSERT_GE(iFdVu, 0);
        ioctl(iFdVu, LCD_VU_CTRL, 80);  // as a recording's start does
        playmode = PLAYMODE_RECORDING;
        config.ucOverloadProtection = 1;
        open_recording_set(7, 0);  // stereo
        config.rPGA2500_Config = gains(40, 40);
        volume_set.rPGA2500_Config = gains(40, 40);
        siDoChannel = 0;
    }
    void TearDown() override
    {
        close(iFdVu);
        iFdVu = -1;
        playmode = PLAYMODE_IDLE;
    }
    // Measures one block of constant samples into both channels (mono: the left one).
    static void measure(short siLeft, short siRight)
    {
        // average() measures one channel per call and alternates, so two calls cover both stereo
        // channels whichever comes first; in mono both calls land on channel 0.
        int iChannels = rOpenRecording.iChannels;
        std::vector<short> v(2304);
        for (size_t i = 0; i < v.size(); i++)
            v[i] = (iChannels == 1 || i % 2 == 0) ? siLeft : siRight;
        average(v.data(), 2304, iChannels);
        average(v.data(), 2304, iChannels);
    }
};

TEST_F(Levels, AverageTakesTheChannelsInTurnOverTheFirst1024Samples)
{
    // The first 1024 samples alternate 100 (even) and 10 (odd); the rest are 30000, so counting
    // any sample past 1024 would break the expected sums.
    std::vector<short> v(4096, 0);
    for (size_t i = 0; i < 1024; i += 2) {
        v[i] = 100;
        v[i + 1] = 10;
    }
    for (size_t i = 1024; i < v.size(); i++)
        v[i] = 30000;  // beyond the measured samples
    average(v.data(), 4096, 2);
    // From 0 the first call leaves the alternation at 1 and fChannelData[1] holding the odd
    // samples: 512 samples of 10 squared make 51200, less 80.
    EXPECT_EQ(siDoChannel, 1);
    EXPECT_FLOAT_EQ(fChannelData[1], -80.0f + 512 * 100.0f);
    average(v.data(), 4096, 2);
    EXPECT_EQ(siDoChannel, 0);
    // The second call switches back and fills channel 0 from the even samples: 512 times 100
    // squared is 5120000, less 80.
    EXPECT_FLOAT_EQ(fChannelData[0], -80.0f + 512 * 10000.0f);
    // Mono: always channel 0, 1024 samples.
    average(v.data(), 4096, 1);
    average(v.data(), 4096, 1);
    EXPECT_EQ(siDoChannel, 0);
    // In mono all 1024 samples count toward channel 0, so 512 * 10000 + 512 * 100 less 80, and the
    // alternation stays at 0.
    EXPECT_FLOAT_EQ(fChannelData[0], -80.0f + 512 * 10000.0f + 512 * 100.0f);
}

TEST_F(Levels, BarsFollowTheLevelsAndReachThePanel)
{
    struct Case {
        int iMode;
        short siLeft, siRight;
        int iBarLeft, iBarRight;
    } aCases[] = {
        {7, 0, 0, 0, 0},            // silence: sums below zero have no level
        {7, 3277, 100, 24, 0},      // -17 dB; -47 dB is below the bars
        {7, 32767, 16384, 37, 37},  // full scale: +3 dB; half: -3 dB
        {2, 3277, 32767, 24, 0},    // mono: the right bar stays empty
        {11, 3277, 32767, 24, 0},   // a mode the table lacks records mono
    };
    // With protection on, update_vu would also lower the gains on the loud cases, as the overload
    // test shows; off, the loop checks only the bars.
    config.ucOverloadProtection = 0;
    for (const Case& c : aCases) {
        // Each case reopens the recording in its mode, and the mode decides mono or stereo; modes
        // 2 and 11 measure as mono here.
        open_recording_set(c.iMode, 0);
        measure(c.siLeft, c.siRight);
        // In the mono cases channel 1 is made loud, so an empty right bar shows that update_vu
        // does not read it.
        if (c.iMode <= 4 || c.iMode > 10)
            fChannelData[1] = 1e12f;  // would be loud, but mono never reads it
        EXPECT_EQ(update_vu(nullptr), 0);
        // vu_current packs the left bar in its high byte and the right bar in its low byte; the
        // panel must show the same numbers as decimal text.
        EXPECT_EQ(vu_current >> 8, c.iBarLeft) << c.siLeft;
        EXPECT_EQ(vu_current & 0xFF, c.iBarRight) << c.siRight;
        EXPECT_EQ(board_panel("vu_left"), std::to_string(c.iBarLeft));
        EXPECT_EQ(board_panel("vu_right"), std::to_string(c.iBarRight));
    }
}

TEST_F(Levels, WavCaptureLevelsUseTheirOwnScale)
{
    // Mode 10, the mode the pump tests record WAV in, with a tenth of full scale on the left only:
    // bar 24 on the left, 0 on the right.
    open_recording_set(10, 0);
    config.ucOverloadProtection = 0;
    measure(3277, 0);
    EXPECT_EQ(update_vu(nullptr), 0);
    EXPECT_EQ(vu_current >> 8, 24);
    EXPECT_EQ(vu_current & 0xFF, 0);
}

TEST_F(Levels, OverloadCutsOnlyTheLoudChannelAndTheRampBringsItBack)
{
    // The left channel is at full scale with protection on, so gain A drops by 6 from 40 to 34. B,
    // at a tenth of full scale, keeps 40, and bGPO2A survives the rewrite.
    measure(32767, 3277);
    update_vu(nullptr);
    EXPECT_EQ(volume_set.rPGA2500_Config.bGainA, 34u);
    EXPECT_EQ(volume_set.rPGA2500_Config.bGainB, 40u);
    EXPECT_EQ(volume_set.rPGA2500_Config.bGPO2A, 1u);
    // Each audio_timeout() raises a cut gain by 3 toward the preset in config: 34, 37, 40, and
    // then no further.
    audio_timeout(nullptr);
    EXPECT_EQ(volume_set.rPGA2500_Config.bGainA, 37u);
    audio_timeout(nullptr);
    EXPECT_EQ(volume_set.rPGA2500_Config.bGainA, 40u);
    audio_timeout(nullptr);
    EXPECT_EQ(volume_set.rPGA2500_Config.bGainA, 40u);

    // A small gain is cut to 0, never below; the ramp stops at the preset's gain.
    config.rPGA2500_Config = gains(4, 2);
    volume_set.rPGA2500_Config = gains(4, 2);
    measure(32767, 32767);
    update_vu(nullptr);
    // 4 and 2 less 6 would go below zero, so both stop at 0.
    EXPECT_EQ(volume_set.rPGA2500_Config.bGainA, 0u);
    EXPECT_EQ(volume_set.rPGA2500_Config.bGainB, 0u);
    audio_timeout(nullptr);
    // The ramp is capped at the preset: A goes 0, 3, 4, and B goes from 0 to 2 instead of 3.
    EXPECT_EQ(volume_set.rPGA2500_Config.bGainA, 3u);
    EXPECT_EQ(volume_set.rPGA2500_Config.bGainB, 2u);
    audio_timeout(nullptr);
    EXPECT_EQ(volume_set.rPGA2500_Config.bGainA, 4u);

    // Without the protection nothing is cut.
    config.ucOverloadProtection = 0;
    volume_set.rPGA2500_Config = gains(40, 40);
    measure(32767, 32767);
    update_vu(nullptr);
    EXPECT_EQ(volume_set.rPGA2500_Config.bGainA, 40u);
}

TEST_F(Levels, MeterEndsWhenNotRecordingOrWithoutTheBars)
{
    // Any live id will do. While paused the meter keeps running (0); idle ends it (-1) and clears
    // vu_tid.
    vu_tid = 5;
    playmode = PLAYMODE_REC_PAUSED;
    EXPECT_EQ(update_vu(nullptr), 0);
    playmode = PLAYMODE_IDLE;
    EXPECT_EQ(update_vu(nullptr), -1);
    EXPECT_EQ(vu_tid, -1);
    playmode = PLAYMODE_RECORDING;
    // With the bar device closed the meter ends the same way, even while recording.
    close(iFdVu);
    iFdVu = -1;
    vu_tid = 5;
    EXPECT_EQ(update_vu(nullptr), -1);
    EXPECT_EQ(vu_tid, -1);
}

TEST(SoundDeviceSetUp, RequestsInOrderAndMissingDeviceReported)
{
    dsp_fd = open("/dev/sound/dsp", O_RDWR);
    ASSERT_GE(dsp_fd, 0);
    // The device log builds up across tests, so only the lines after this count are compared with
    // open_dsp's requests.
    size_t uiFrom = board_lines("devices").size();
    EXPECT_EQ(open_dsp(44100, 1, 16), 0);
    std::vector<std::string> v = board_lines("devices");
    // The expected order includes SETFMT twice and ends by reading the rate back.
    std::vector<std::string> want = {
        "/dev/sound/dsp SNDCTL_DSP_RESET -",     "/dev/sound/dsp SNDCTL_DSP_SETFMT 16",
        "/dev/sound/dsp SNDCTL_DSP_SETFMT 16",   "/dev/sound/dsp SNDCTL_DSP_CHANNELS 1",
        "/dev/sound/dsp SNDCTL_DSP_SPEED 44100", "/dev/sound/dsp SOUND_PCM_READ_RATE -",
    };
    EXPECT_EQ(std::vector<std::string>(v.begin() + long(uiFrom), v.end()), want);
    close(dsp_fd);

    // With no open device, open_dsp logs an error line that starts with the device path; rfind at
    // position 0 tests for that prefix.
    dsp_fd = -1;
    auto lines = logged_by([] { open_dsp(44100, 2, 16); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("err ERR: /dev/dsp ", 0), 0u);
}

class Pump : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        // Stereo 16-bit at 44100 with a tone on the mic, whose peak the WAV test expects near
        // 3277, a tenth of full scale. menudummy as the current menu keeps the idle test off
        // main_menu until that test switches to it.
        board_set_config("mic=tone:1000:-20");
        dsp_fd = open("/dev/sound/dsp", O_RDWR);
        ASSERT_GE(dsp_fd, 0);
        open_dsp(44100, 2, 16);
        config.compression_rate = 10;
        open_recording_set(10, 0);
        config.bCryptoCard = 0;
        current_menu = &menudummy;
        current_bottom = &bottom_menu_default;
        usBandwidth = 0;
    }
    void TearDown() override
    {
        playmode = PLAYMODE_IDLE;
        if (output_fd >= 0)
            close(output_fd);
        output_fd = -1;
        close(dsp_fd);
        dsp_fd = -1;
    }
};

TEST_F(Pump, WavBlocksReachTheFileOnlyWhileRecording)
{
    // Both calls below run while recording, and each moves one WAV block into the file.
    output_fd = open("/recordings/pump.wav", O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(output_fd, 0);
    dsp_byte_count = 0;
    rDiskInfo.uiDiskFree = 100000;
    playmode = PLAYMODE_RECORDING;
    audio_player_recorder(nullptr);
    audio_player_recorder(nullptr);
    EXPECT_EQ(dsp_byte_count, 2u * WAV_BLOCK_SIZE);
    // Free disk space drops by 16 for the two blocks, the process runs at priority 0, and the
    // limiter flag is set while recording.
    EXPECT_EQ(rDiskInfo.uiDiskFree, 100000u - 16);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);
    EXPECT_EQ(usBandwidth, 1);

    // While paused a call moves nothing, so the file holds exactly the two blocks.
    playmode = PLAYMODE_REC_PAUSED;
    audio_player_recorder(nullptr);
    EXPECT_EQ(dsp_byte_count, 2u * WAV_BLOCK_SIZE);
    struct stat rSt;
    ASSERT_EQ(stat("/recordings/pump.wav", &rSt), 0);
    EXPECT_EQ(rSt.st_size, 2 * WAV_BLOCK_SIZE);
    // The tone, as the device delivered it.
    std::vector<short> v(WAV_BLOCK_SIZE / 2);
    // The first block is read from offset 0 through the pump's own still-open descriptor.
    ASSERT_EQ(pread(output_fd, v.data(), WAV_BLOCK_SIZE, 0), WAV_BLOCK_SIZE);
    int iPeak = 0;
    for (short s : v)
        iPeak = std::max(iPeak, abs(s));
    EXPECT_NEAR(iPeak, 3277, 5);
    // Two calls at this pace must not report a device overrun on the panel.
    EXPECT_EQ(board_state("panel").find("dsp_overruns 1"), std::string::npos);
}

TEST_F(Pump, FailedWavWriteStopsTheRecordingWithoutMoreAudio)
{
    // The file is created and then reopened read-only, so the pump's write to it fails.
    int iFd = open("/recordings/ro.wav", O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(iFd, 0);
    close(iFd);
    output_fd = open("/recordings/ro.wav", O_RDONLY);
    latest_recording = "/recordings/ro.wav";
    // With stop_recording as the stop handler, the failed write ends the recording: playmode is
    // idle, the descriptor is -1, and nothing is counted.
    transport_key.stp_handler = stop_recording;
    playmode = PLAYMODE_RECORDING;
    copy_audio_data_in(nullptr);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(output_fd, -1);
    EXPECT_EQ(dsp_byte_count, 0u);
}

// A fault shorter than a second loses only its blocks; a device that keeps
// failing for a second ends the recording with its error.
TEST_F(Pump, SoundDeviceThatKeepsFailingEndsTheRecording)
{
    output_fd = open("/recordings/fail.wav", O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(output_fd, 0);
    latest_recording = "/recordings/fail.wav";
    transport_key.stp_handler = stop_recording;
    dsp_byte_count = 0;
    playmode = PLAYMODE_RECORDING;
    // fail_for makes device reads fail, pumps until the span ends or the recording stops, and then
    // lets reads succeed again.
    auto fail_for = [](std::chrono::milliseconds rFor) {
        board_set_config("dsp_read_fail=1");
        auto rUntil = std::chrono::steady_clock::now() + rFor;
        while (std::chrono::steady_clock::now() < rUntil && playmode == PLAYMODE_RECORDING)
            copy_audio_data_in(nullptr);
        board_set_config("dsp_read_fail=0");
    };
    // Two 600 ms faults add up to 1200 ms, over a second, yet the recording goes on: the good read
    // after each fault adds a block and restarts the count.
    for (int i = 0; i < 2; i++) {
        fail_for(std::chrono::milliseconds(600));
        copy_audio_data_in(nullptr);
    }
    EXPECT_EQ(playmode, PLAYMODE_RECORDING);
    EXPECT_EQ(dsp_byte_count, 2u * WAV_BLOCK_SIZE);

    // Five seconds of failures end the recording with a single error line, not one line per failed
    // read.
    auto lines = logged_by([&] { fail_for(std::chrono::seconds(5)); });
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(count_prefix(lines, "err ERR: sound device read Input/output error"), 1u);
    // The file was finished with what it had.
    EXPECT_EQ(output_fd, -1);
    struct stat rSt;
    ASSERT_EQ(stat("/recordings/fail.wav", &rSt), 0);
    // The file keeps exactly the two blocks read before the fault.
    EXPECT_EQ(rSt.st_size, 2 * WAV_BLOCK_SIZE);
}

// The WAV player is a task, the compressed one plays inside its start: with
// no task left, only a WAV playback has ended, whatever the extension's case.
TEST_F(Pump, PlaybackWithoutAPlayerTaskEndsOnlyForWav)
{
    const struct {
        const char* pcFile;
        int iMode;
    } kCases[] = {
        {"/recordings/a.wav", PLAYMODE_IDLE},           {"/recordings/B.WAV", PLAYMODE_IDLE},
        {"/recordings/a.mp3", PLAYMODE_PLAYING},        {"/recordings/UPPER.MP3", PLAYMODE_PLAYING},
        {"/recordings/c.mp2", PLAYMODE_PLAYING},        {"/recordings/talk.mp3.wav", PLAYMODE_IDLE},
        {"/recordings/talk.wav.mp3", PLAYMODE_PLAYING},
    };
    // Playback is direct with no player task, and each case starts as playing.
    rPlayInfo.ePlayType = PT_DIRECT;
    ASSERT_FALSE(def_task.tidexist(player_tid));
    for (const auto& c : kCases) {
        latest_recording = c.pcFile;
        playmode = PLAYMODE_PLAYING;
        audio_player_recorder(nullptr);
        // Only a last extension of wav, in any case, ends the playback: "talk.mp3.wav" ends and
        // "talk.wav.mp3" plays on.
        EXPECT_EQ(playmode, c.iMode) << c.pcFile;
    }
}

TEST_F(Pump, IdleRemovesTheLimiterOnTheHomeScreenOnlyOnce)
{
    // Idle on menudummy, two calls clear the limiter flag, queue the removal command only once and
    // lower the process to priority 19.
    playmode = PLAYMODE_IDLE;
    rPlayInfo.ePlayType = PT_DIRECT;
    usBandwidth = 1;
    audio_player_recorder(nullptr);
    audio_player_recorder(nullptr);
    EXPECT_EQ(usBandwidth, 0);
    // run_jobs runs the queued commands, so that the journal holds them.
    ASSERT_TRUE(run_jobs());
    EXPECT_EQ(journal_count("tc qdisc del dev eth0 root"), 1u);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 19);

    // On main_menu the limiter comes back, and again it is queued only once over two calls.
    current_menu = &main_menu;
    audio_player_recorder(nullptr);
    audio_player_recorder(nullptr);
    EXPECT_EQ(usBandwidth, 1);
    ASSERT_TRUE(run_jobs());
    EXPECT_EQ(journal_count("tc qdisc add dev eth0 root tbf rate 100kbps burst 5kb latency 10ms peakrate 1mbps "
                            "minburst 1540"),
              1u);
}

}  // namespace
