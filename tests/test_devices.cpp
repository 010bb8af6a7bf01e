// The device nodes, the mixer and the real-time clock against the board's drivers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_mix.h"
#include "board_fixture.h"
#include "config_fixture.h"
#include "ds1337.h"
#include "gpio_if.h"
#include "lcd_ctrl.h"
#include "lcd_if.h"
#include "pga2500.h"

namespace {

// Returns the device-log lines from index uiFrom on. std::min clamps the start so that a mark past
// the end gives an empty vector rather than an iterator past end(): with 5 lines and uiFrom 7, the
// range is begin()+5 to end().
std::vector<std::string> devices_since(size_t uiFrom)
{
    std::vector<std::string> v = board_lines("devices");
    return std::vector<std::string>(v.begin() + (long)std::min(uiFrom, v.size()), v.end());
}

// Looks up a "name value" line in the panel state and returns its value. The compared prefix
// includes the trailing space, so "led" does not match a line such as "led_x 1". When several
// lines match, the last one wins. When none matches, the result is empty.
std::string panel(const std::string& sName)
{
    std::string sValue;
    for (const std::string& sLine : board_lines("panel"))
        if (sLine.compare(0, sName.size() + 1, sName + " ") == 0)
            sValue = sLine.substr(sName.size() + 1);
    return sValue;
}

// Syslog lines arrive through the board's receiver.
int syslog_count(const std::string& sLine, int iAtLeast)
{
    // Syslog lines arrive asynchronously, so the count is retaken from zero on each pass. Up to
    // 100 passes 20 ms apart give roughly two seconds. The last count is returned, so it can fall
    // short of iAtLeast on timeout or exceed it.
    int iCount = 0;
    for (int i = 0; i < 100; i++) {
        iCount = 0;
        for (const std::string& s : board_lines("syslog"))
            if (s == sLine)
                iCount++;
        if (iCount >= iAtLeast)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return iCount;
}

// The trailing space lets "kMixer + request + value" match the log's "node request value" format.
const std::string kMixer = "/dev/sound/mixer ";

TEST(LcdNodes, FrameNodeOpensOnceItExists)
{
    // Only the first byte is 1; the other 639 are zero.
    unsigned char aucFrame[640] = {1};
    // With the frame node absent, the write fails and the descriptor stays -1, so no half-open
    // state is kept.
    board_set_config("lcd=0");
    EXPECT_EQ(lcd_write(aucFrame, sizeof aucFrame), -1);
    EXPECT_EQ(iFdFbLcd, -1);
    board_set_config("lcd=1");
    EXPECT_EQ(lcd_write(aucFrame, sizeof aucFrame), 640);
    EXPECT_EQ(board_state("lcd").size(), 640u);
    // The second write must reuse the descriptor that the first successful write opened, so the
    // node is opened once and not on every frame.
    int iFd = iFdFbLcd;
    EXPECT_EQ(lcd_write(aucFrame, sizeof aucFrame), 640);
    EXPECT_EQ(iFdFbLcd, iFd);
}

TEST(LcdNodes, BacklightLedAndInversion)
{
    EXPECT_EQ(bklight_state, 1);
    backlight(1);
    EXPECT_EQ(panel("backlight"), "1");
    backlight(0);
    EXPECT_EQ(bklight_state, 0);
    EXPECT_EQ(panel("backlight"), "0");
    EXPECT_EQ(spkled(1), 1);
    EXPECT_EQ(spkled_state, 1);
    EXPECT_EQ(panel("led"), "1");
    EXPECT_EQ(lcd_invert(), 0);
    EXPECT_EQ(panel("inverted"), "1");
    EXPECT_EQ(lcd_normal(), 0);
    EXPECT_EQ(panel("inverted"), "0");
    // Each of backlight(1), backlight(0) and spkled(1) logs one write to the control node. The
    // invert and normal calls log requests that carry no argument, shown as "-".
    EXPECT_EQ(devices_since(0),
              (std::vector<std::string>{"/dev/lcd_ctrl write A", "/dev/lcd_ctrl write B", "/dev/lcd_ctrl write C",
                                        "/dev/lcd_ctrl LCD_CTRL_INVERT -", "/dev/lcd_ctrl LCD_CTRL_NORMAL -"}));
}

ino_t inode_of(const std::string& sRel)
{
    struct stat rSt;
    // Returns 0 when stat fails, so a missing file compares unequal to a recorded inode.
    return stat(("/.hostboard/" + sRel).c_str(), &rSt) == 0 ? rSt.st_ino : 0;
}

// What another process of the board does: the file replaced as a whole.
void replace_behind(const std::string& sRel, const std::string& sText)
{
    std::string sPath = "/.hostboard/" + sRel;
    // Writing a sibling and renaming it over the path gives the path a new inode. Readers see the
    // old file or the new one whole, never a partly written one.
    std::ofstream(sPath + ".other") << sText;
    // An ASSERT in a void helper returns only from this helper; the calling test goes on.
    ASSERT_EQ(rename((sPath + ".other").c_str(), sPath.c_str()), 0);
}

TEST(LcdNodes, StateFilesAreRewrittenOnlyWhenTheyChange)
{
    // With history on, lcd.frames collects the frames, which shows whether a write actually
    // rewrote the frame.
    board_set_config("lcd_history=1");
    const std::string sA(640, '\x11'), sB(640, '\x22');
    ASSERT_EQ(lcd_write(sA.data(), 640), 640);
    // An identical frame must leave the file untouched: the same inode, and no second copy of sA
    // in the history.
    ino_t iIno = inode_of("lcd");
    EXPECT_EQ(lcd_write(sA.data(), 640), 640);
    EXPECT_EQ(inode_of("lcd"), iIno);
    EXPECT_EQ(board_state("lcd.frames"), sA);
    EXPECT_EQ(lcd_write(sB.data(), 640), 640);
    EXPECT_EQ(board_state("lcd"), sB);
    EXPECT_EQ(board_state("lcd.frames"), sA + sB);
    // Another process of the board showed a frame since (the file is one
    // mapping for all): this process's frame is shown and kept again.
    int iFd = open("/.hostboard/lcd", O_WRONLY);
    ASSERT_GE(iFd, 0);
    ASSERT_EQ(pwrite(iFd, sA.data(), 640, 0), 640);
    close(iFd);
    EXPECT_EQ(lcd_write(sB.data(), 640), 640);
    EXPECT_EQ(board_state("lcd"), sB);
    EXPECT_EQ(inode_of("lcd"), iIno);
    EXPECT_EQ(board_state("lcd.frames"), sA + sB + sB);

    // The same rule holds for the panel file. A repeated backlight(1) keeps its inode, but after
    // the file is replaced behind it, backlight(1) writes "1" back.
    backlight(1);
    iIno = inode_of("panel");
    backlight(1);
    EXPECT_EQ(inode_of("panel"), iIno);
    replace_behind("panel", "backlight 0\n");
    backlight(1);
    EXPECT_EQ(panel("backlight"), "1");
}

TEST(LcdNodes, MissingNodesReturnMinusOneAndAreTriedAgain)
{
    board_set_config("lcd_ctrl=0");
    board_set_config("gpio=0");
    int iWord = 1;
    // The node is missing, yet spkled_state already holds the requested 1: the state is recorded
    // even when the write fails.
    EXPECT_EQ(spkled(1), -1);
    EXPECT_EQ(spkled_state, 1);
    EXPECT_EQ(gpio_do(GPIO_SPEAKER_ON, &iWord), -1);
    // Once the node appears, the next call opens it, so a missing node is not remembered as
    // permanently absent.
    board_set_config("gpio=1");
    EXPECT_EQ(gpio_do(GPIO_SPEAKER_ON, &iWord), 0);
    EXPECT_EQ(panel("speaker"), "1");
    EXPECT_EQ(gpio_do(0x8004FEFFUL, &iWord), -1);  // a request the driver lacks
}

class MixerTest : public ::testing::Test {
protected:
    // volume_set is global, so each test starts from these levels. The memset also zeroes the mute
    // flags, recsrc and spdif.
    void SetUp() override
    {
        memset(&volume_set, 0, sizeof volume_set);
        volume_set.master_output_volume_L = 60;
        volume_set.master_output_volume_R = 50;
        volume_set.master_input_volume_L = 30;
        volume_set.master_input_volume_R = 40;
        volume_set.mic_volume_M = 40;
        volume_set.intspk = 1;
    }
};

TEST_F(MixerTest, PushOrderMutedAndUnmuted)
{
    mute_output();
    mute_input();
    // Each word packs right << 8 | left. The input pair L 30, R 40 gives 0x281E, and the
    // microphone's 40 gives 0x28. When only the outputs are muted, the inputs are pushed first,
    // then the outputs as zero, the speaker off, the source and S/PDIF. When both are muted, LINE
    // and MIC come before IGAIN.
    EXPECT_EQ(devices_since(0),
              (std::vector<std::string>{// outputs muted, inputs live
                                        kMixer + "SOUND_MIXER_WRITE_IGAIN 0x281E",
                                        kMixer + "SOUND_MIXER_WRITE_LINE 0x281E", kMixer + "SOUND_MIXER_WRITE_MIC 0x28",
                                        kMixer + "SOUND_MIXER_WRITE_VOLUME 0x0", kMixer + "SOUND_MIXER_WRITE_PCM 0x0",
                                        kMixer + "SOUND_MIXER_WRITE_ALTPCM 0x0", "/dev/gpio_func GPIO_SPEAKER_OFF 0x0",
                                        kMixer + "SOUND_MIXER_WRITE_RECSRC 0x40", kMixer + "MIXER_SPDIF_OFF -",
                                        // both muted
                                        kMixer + "SOUND_MIXER_WRITE_LINE 0x0", kMixer + "SOUND_MIXER_WRITE_MIC 0x0",
                                        kMixer + "SOUND_MIXER_WRITE_IGAIN 0x0", kMixer + "SOUND_MIXER_WRITE_VOLUME 0x0",
                                        kMixer + "SOUND_MIXER_WRITE_PCM 0x0", kMixer + "SOUND_MIXER_WRITE_ALTPCM 0x0",
                                        "/dev/gpio_func GPIO_SPEAKER_OFF 0x0", kMixer + "SOUND_MIXER_WRITE_RECSRC 0x40",
                                        kMixer + "MIXER_SPDIF_OFF -"}));

    // Restoring the inputs leaves the outputs muted.
    restore_input();
    // restore_input clears only the input flag; the outputs stay muted.
    EXPECT_EQ(volume_set.mute_outputs, 1);
    EXPECT_EQ(volume_set.mute_inputs, 0);

    // The mark is taken here so that the next comparison sees only the lines written by
    // restore_output.
    size_t uiMark = board_lines("devices").size();
    volume_set.recsrc = RECSRC_MIC_INTERNAL;
    volume_set.spdif = 1;
    restore_output();
    // Output L 60, R 50 gives 0x323C; ALTPCM is 100/100, so 0x6464. The speaker turns on because
    // intspk is 1 and the outputs are no longer muted. Choosing RECSRC_MIC_INTERNAL turns the
    // source word from 0x40 into 0x80 and PRIVATE2 into 1.
    EXPECT_EQ(
        devices_since(uiMark),
        (std::vector<std::string>{kMixer + "SOUND_MIXER_WRITE_IGAIN 0x281E", kMixer + "SOUND_MIXER_WRITE_LINE 0x281E",
                                  kMixer + "SOUND_MIXER_WRITE_MIC 0x28", "/dev/gpio_func GPIO_SPEAKER_ON 0x0",
                                  kMixer + "SOUND_MIXER_WRITE_VOLUME 0x323C", kMixer + "SOUND_MIXER_WRITE_PCM 0x323C",
                                  kMixer + "SOUND_MIXER_WRITE_ALTPCM 0x6464", kMixer + "SOUND_MIXER_PRIVATE2 0x1",
                                  kMixer + "SOUND_MIXER_WRITE_RECSRC 0x80", kMixer + "MIXER_SPDIF_ON -"}));
    EXPECT_EQ(panel("mic_select"), "internal");
    EXPECT_EQ(panel("mixer_volume"), "60/50");

    uiMark = board_lines("devices").size();
    mixer_record_mic(nullptr);
    // The eighth line of this push is PRIVATE2, which is now 0 where the internal-microphone push
    // gave 1.
    EXPECT_EQ(devices_since(uiMark)[7], kMixer + "SOUND_MIXER_PRIVATE2 0x0");
}

TEST_F(MixerTest, LevelStepsStopAtTheirLimits)
{
    volume_set.master_output_volume_L = volume_set.master_output_volume_R = 100;
    mixer_inc(nullptr);
    // At 100 a step up leaves both channels at 100, so they never pass the top.
    EXPECT_EQ(volume_set.master_output_volume_L, 100);
    EXPECT_EQ(volume_set.master_output_volume_R, 100);
    EXPECT_EQ(panel("mixer_volume"), "100/100");

    volume_set.master_output_volume_L = 1;
    volume_set.master_output_volume_R = 0;
    mixer_dec(nullptr);
    // Left goes from 1 to 0, and right stays at 0 rather than wrapping below it.
    EXPECT_EQ(volume_set.master_output_volume_L, 0);
    EXPECT_EQ(volume_set.master_output_volume_R, 0);

    volume_set.master_input_volume_L = 3;
    volume_set.master_input_volume_R = 3;
    for (int i = 0; i < 5; i++)
        rec_mixer_dec(nullptr);
    // The two input channels do not step alike: five steps down take left from 3 to 0 but right
    // only to 2, and one step up then adds one to each.
    EXPECT_EQ(volume_set.master_input_volume_L, 0);
    EXPECT_EQ(volume_set.master_input_volume_R, 2);
    rec_mixer_inc(nullptr);
    EXPECT_EQ(volume_set.master_input_volume_L, 1);
    EXPECT_EQ(volume_set.master_input_volume_R, 3);

    set_master_in_volume(20, 70);
    // The second argument of set_master_in_volume sets the microphone level.
    EXPECT_EQ(volume_set.mic_volume_M, 70);
    set_master_out_volume(10, 20);
    EXPECT_EQ(panel("mixer_volume"), "10/20");
}

TEST_F(MixerTest, SpeakerFollowsTheFlagAtThePush)
{
    // With 0 as its second argument the call touches no device. The flag takes effect only at the
    // next push, here restore_output.
    EXPECT_EQ(set_int_spk(0, 0), 0);
    EXPECT_TRUE(board_lines("devices").empty());
    restore_output();
    EXPECT_EQ(panel("speaker"), "0");
    set_int_spk(1, 1);
    EXPECT_EQ(panel("speaker"), "1");
    volume_set.mute_outputs = 1;
    // With the outputs muted, the speaker is off even though the flag asks for it.
    set_int_spk(1, 1);
    EXPECT_EQ(panel("speaker"), "0");
}

TEST_F(MixerTest, MissingMixerLogsEachWriteAndGoesOn)
{
    // Without the mixer, mute_output still returns 0. The failed open is logged once, and each of
    // the seven level and source writes is logged with EBADF. Only the speaker's GPIO write
    // reaches the device log.
    board_set_config("mixer=0");
    EXPECT_EQ(mute_output(), 0);
    EXPECT_EQ(syslog_count("err ERR: mixer_open No such file or directory", 1), 1);
    EXPECT_EQ(syslog_count("err ERR: MIXER_WRITE Bad file descriptor", 7), 7);
    EXPECT_EQ(devices_since(0), (std::vector<std::string>{"/dev/gpio_func GPIO_SPEAKER_OFF 0x0"}));
    EXPECT_EQ(mixer_test(), 0);
}

TEST_F(MixerTest, StatusWordPreampAndPhantom)
{
    board_set_config("mixer_status=9");
    // mixer_test returns the configured status word, here 9, while mixer_init still reports 0.
    EXPECT_EQ(mixer_test(), 9);
    EXPECT_EQ(mixer_init(), 0);

    tPGA2500_Config rWord;
    memset(&rWord, 0, sizeof rWord);
    rWord.bGainA = 0x2A;
    rWord.bGPO1A = 1;
    rWord.bGainB = 0x05;
    rWord.bGPO2B = 1;
    rWord.bDCServerB = 1;
    EXPECT_EQ(set_line_preamp(rWord), 0);
    EXPECT_EQ(memcmp(&volume_set.rPGA2500_Config, &rWord, sizeof rWord), 0);
    // Channel A's word is its gain 0x2A with one flag bit added, giving 0x12A. Channel B's word is
    // 0x05 plus the bits of its two flags, giving 0x8205.
    EXPECT_EQ(panel("preamp_a"), "0x12A");
    EXPECT_EQ(panel("preamp_b"), "0x8205");

    tPhantom rPhantom;
    memset(&rPhantom, 0, sizeof rPhantom);
    rPhantom.bPhantomA = 1;
    set_line_phantom(rPhantom);
    std::vector<std::string> v = devices_since(0);
    ASSERT_GE(v.size(), 3u);
    // The preamp write packs A << 16 | B: 0x012A << 16 | 0x8205 = 0x12A8205. Phantom B is then
    // written before phantom A, each as its own request.
    EXPECT_EQ(v[v.size() - 3], "/dev/gpio_func GPIO_PGA2500_WRITE 0x12A8205");
    EXPECT_EQ(v[v.size() - 2], "/dev/gpio_func GPIO_PHANTOM_B 0x0");
    EXPECT_EQ(v[v.size() - 1], "/dev/gpio_func GPIO_PHANTOM_A 0x1");
    EXPECT_EQ(panel("phantom_a"), "1");
    EXPECT_EQ(panel("phantom_b"), "0");
}

long pc_seconds()
{
    struct timespec rTs;
    // The raw system call is used instead of the C library wrapper, so this reads the PC's clock
    // even when the program's clock has been moved.
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &rTs);
    return (long)rTs.tv_sec;
}

TEST(VuNode, BarsShowOnlyInTheModeThatSwitchesThemOn)
{
    int fd = open("/dev/lcd_vu", O_RDWR);
    ASSERT_GE(fd, 0);
    // The panel shows aucBars[1] as vu_left and aucBars[0] as vu_right.
    const unsigned char aucBars[2] = {12, 30};  // right, left
    struct Step {
        long lMode;  // -1: no request yet
        bool bShown;
    } aSteps[] = {{-1, false}, {80, true}, {0, false}, {80, true}, {1, false}};
    for (const Step& st : aSteps) {
        if (st.lMode >= 0) {
            ASSERT_EQ(ioctl(fd, LCD_VU_CTRL, st.lMode), 0);
        }
        EXPECT_EQ(write(fd, aucBars, 2), 2);
        EXPECT_EQ(panel("vu_left") == "30" && panel("vu_right") == "12", st.bShown) << st.lMode;
    }
    close(fd);
}

TEST(RealTimeClock, SetThenSyncMovesOnlyTheProgramsClock)
{
    // A fixed zone makes mktime below give one answer on any host.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_EQ(setdate(19, 1, 110), 0);
    EXPECT_EQ(settime(13, 45, 30), 0);
    std::vector<std::string> v = devices_since(0);
    ASSERT_EQ(v.size(), 2u);
    // setdate(19, 1, 110) becomes year 0x6E = 110, month 0x02 (month 1 plus one) and day 0x13 =
    // 19. settime packs hour << 16 | minute << 8 | second: 13, 45, 30 gives 0xD2D1E.
    EXPECT_EQ(v[0], "/dev/time DS1337_SET_DATE 0x6E0213");
    EXPECT_EQ(v[1], "/dev/time DS1337_SET_TIME 0xD2D1E");

    EXPECT_EQ(sync_from_ds1337(), 0);
    struct tm rWant = {};
    rWant.tm_year = 110;
    rWant.tm_mon = 1;
    rWant.tm_mday = 19;
    rWant.tm_hour = 13;
    rWant.tm_min = 45;
    rWant.tm_sec = 30;
    time_t tWant = mktime(&rWant);
    // The program's clock must now read 19 February 2010 13:45:30 local time, within two seconds.
    EXPECT_LE(labs((long)(time(nullptr) - tWant)), 2);
    EXPECT_GT(pc_seconds(), 1600000000L);  // the PC's clock did not move
    EXPECT_EQ(syslog_count("info time synced with DS1337", 1), 1);
}

TEST(RealTimeClock, ReadBackWordsAndTheChipKeepsRunning)
{
    int iFd = open("/dev/time", O_RDWR);
    ASSERT_GE(iFd, 0);
    // Set words use hour << 16 | minute << 8 | second and year since 1900; read-back words use the
    // reverse layout and year since 2000.
    unsigned int uiWord = 13u << 16 | 45u << 8 | 30u;
    ASSERT_EQ(ioctl(iFd, DS1337_SET_TIME, &uiWord), 0);
    uiWord = 110u << 16 | 2u << 8 | 19u;
    ASSERT_EQ(ioctl(iFd, DS1337_SET_DATE, &uiWord), 0);
    ASSERT_EQ(ioctl(iFd, DS1337_GET_DATE, &uiWord), 0);
    // Year 110 reads back as 10.
    EXPECT_EQ(uiWord, 10u << 16 | 2u << 8 | 19u);
    ASSERT_EQ(ioctl(iFd, DS1337_GET_TIME, &uiWord), 0);
    EXPECT_EQ(uiWord & 0xFFFF, 45u << 8 | 13u);
    // Unsigned arithmetic makes this check accept only seconds 30 and 31: 29 would wrap to a huge
    // value.
    EXPECT_LE((uiWord >> 16) - 30, 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(ioctl(iFd, DS1337_GET_TIME, &uiWord), 0);
    // After 2.1 s the seconds have reached at least 32, so the chip runs on its own between reads.
    EXPECT_GE((uiWord >> 16), 32u);
    uiWord = 25u << 16;  // hour 25
    EXPECT_EQ(ioctl(iFd, DS1337_SET_TIME, &uiWord), -1);
    close(iFd);
}

TEST(RealTimeClock, MissingOrFailingClock)
{
    time_t tBefore = time(nullptr);
    board_set_config("rtc=0");
    // With the node absent, both the sync and settime fail, and settime logs ENOENT.
    EXPECT_EQ(sync_from_ds1337(), -1);
    EXPECT_EQ(settime(1, 2, 3), -1);
    EXPECT_EQ(syslog_count("err ERR: settime No such file or directory", 1), 1);
    board_set_config("rtc=1");
    board_set_config("rtc_fail=1");
    EXPECT_EQ(sync_from_ds1337(), -1);
    // A failing chip must not move the program's clock, and no "time synced" line may appear.
    EXPECT_LE(labs((long)(time(nullptr) - tBefore)), 2);
    for (const std::string& s : board_lines("syslog"))
        EXPECT_EQ(s.find("time synced"), std::string::npos);
}

struct ClockWords {
    unsigned int uiTime;  // hour | minute << 8 | second << 16
    unsigned int uiDate;  // day | month << 8 | year since 2000 << 16
    bool bValid;
};

// Parameterised so that each read-back word pair runs as its own case.
class RealTimeClockReadBack : public ::testing::TestWithParam<ClockWords> {};

// What a chip reads back is taken only when it is a real date and time.
TEST_P(RealTimeClockReadBack, OutOfRangeValuesLeaveTheClockAlone)
{
    const ClockWords& c = GetParam();
    // The longest text, "rtc_get_date=0x" plus eight hex digits and a NUL, takes 24 bytes, which
    // fits in 32.
    char acWord[32];
    snprintf(acWord, sizeof acWord, "rtc_get_time=0x%X", c.uiTime);
    board_set_config(acWord);
    snprintf(acWord, sizeof acWord, "rtc_get_date=0x%X", c.uiDate);
    board_set_config(acWord);
    time_t tBefore = time(nullptr);

    EXPECT_EQ(sync_from_ds1337(), c.bValid ? 0 : -1);
    if (c.bValid) {
        EXPECT_EQ(syslog_count("info time synced with DS1337", 1), 1);
        return;
    }
    EXPECT_LE(labs((long)(time(nullptr) - tBefore)), 2);
    bool bLogged = false;
    // The error line arrives asynchronously, so the log is polled for about two seconds for a line
    // starting with the sync error. Every line seen must lack "time synced".
    for (int i = 0; i < 100 && !bLogged; i++) {
        for (const std::string& s : board_lines("syslog")) {
            EXPECT_EQ(s.find("time synced"), std::string::npos);
            bLogged = bLogged || s.rfind("err ERR: sync_from_ds1337", 0) == 0;
        }
        if (!bLogged)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(bLogged);
}

constexpr unsigned int clock_time(unsigned int h, unsigned int m, unsigned int s)
{
    // Packs the same layout as ClockWords.uiTime.
    return h | m << 8 | s << 16;
}
constexpr unsigned int clock_date(unsigned int d, unsigned int m, unsigned int y)
{
    return d | m << 8 | y << 16;
}

// 29 February 2012 is accepted; 29 February 2011, 30 February, 31 April, day 0 or 32, month 0 or
// 13, hour 24, minute or second 60, and oversized values in every field are refused.
INSTANTIATE_TEST_SUITE_P(Cases, RealTimeClockReadBack,
                         ::testing::Values(ClockWords{clock_time(13, 45, 30), clock_date(29, 2, 12), true},
                                           ClockWords{clock_time(23, 59, 59), clock_date(31, 12, 99), true},
                                           ClockWords{clock_time(24, 0, 0), clock_date(1, 1, 10), false},
                                           ClockWords{clock_time(12, 60, 0), clock_date(1, 1, 10), false},
                                           ClockWords{clock_time(12, 0, 60), clock_date(1, 1, 10), false},
                                           ClockWords{clock_time(0x3F, 0x7F, 0x7F), clock_date(0x3F, 0x1F, 0xFF),
                                                      false},
                                           ClockWords{clock_time(12, 0, 0), clock_date(0, 1, 10), false},
                                           ClockWords{clock_time(12, 0, 0), clock_date(32, 1, 10), false},
                                           ClockWords{clock_time(12, 0, 0), clock_date(30, 2, 12), false},
                                           ClockWords{clock_time(12, 0, 0), clock_date(29, 2, 11), false},
                                           ClockWords{clock_time(12, 0, 0), clock_date(31, 4, 10), false},
                                           ClockWords{clock_time(12, 0, 0), clock_date(1, 0, 10), false},
                                           ClockWords{clock_time(12, 0, 0), clock_date(1, 13, 10), false}));

TEST(RealTimeClock, WriteTheChipRefusesIsLogged)
{
    EXPECT_EQ(settime(25, 0, 0), -1);
    // setdate adds one to the month, so 12 becomes 13.
    EXPECT_EQ(setdate(30, 12, 110), -1);  // month 13
    EXPECT_EQ(syslog_count("err ERR: settime Invalid argument", 1), 1);
    EXPECT_EQ(syslog_count("err ERR: setdate Invalid argument", 1), 1);
}

// An empty handler makes SIGUSR1 interrupt a sleep instead of ending the process.
void on_signal(int) {}

// A signal that ends a sleep early leaves the time still to sleep, as the C library tells it.
TEST(BoardClock, InterruptedSleepsTellTheTimeLeft)
{
    // Zeroed flags leave out SA_RESTART, so the sleeps return early instead of restarting.
    struct sigaction rAction = {};
    rAction.sa_handler = on_signal;
    ASSERT_EQ(sigaction(SIGUSR1, &rAction, nullptr), 0);
    pthread_t rMain = pthread_self();
    std::atomic<bool> bWoken{false};
    // Signals until the sleep has ended, so that one surely finds it asleep.
    auto interrupt = [&] {
        // The signalling continues until the main thread reports it is awake, so a signal cannot
        // arrive before the sleep begins and be lost.
        while (!bWoken) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            pthread_kill(rMain, SIGUSR1);
        }
    };

    std::thread rFirst(interrupt);
    unsigned int uiLeft = sleep(30);
    bWoken = true;
    rFirst.join();
    // The first signal comes after about 300 ms, so about 29 s remain. The lower bound of 20
    // allows for a slow machine.
    EXPECT_GE(uiLeft, 20u);
    EXPECT_LE(uiLeft, 30u);

    bWoken = false;
    std::thread rSecond(interrupt);
    struct timespec rReq = {30, 0}, rRem = {0, 0};
    int iResult = nanosleep(&rReq, &rRem);
    // errno is saved at once, because the join and the assignment to bWoken could change it.
    int iErr = errno;
    bWoken = true;
    rSecond.join();
    EXPECT_EQ(iResult, -1);
    EXPECT_EQ(iErr, EINTR);
    EXPECT_GE(rRem.tv_sec, 20);
    EXPECT_LE(rRem.tv_sec, 30);
    // The default action is restored so that later tests do not inherit the empty handler.
    signal(SIGUSR1, SIG_DFL);
}

double board_mono_ms()
{
    struct timespec ts;
    // This uses the library call, so it reads the board's clock, unlike pc_seconds.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The device library reads the clock rate when it loads: a fresh run of this
// program (the death test's child) sees the rate written here.
TEST(BoardClockDeathTest, PollTimeoutFollowsTheClockRate)
{
    // The threadsafe style re-executes the binary, so the child loads the device library again and
    // reads the rate written below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The clock file is saved before being changed, and because EXPECT_EXIT does not return early,
    // the original is always written back afterwards.
    std::string sClock = board_state("board/clock");
    std::ofstream("/.hostboard/board/clock") << "rate=10\n";
    EXPECT_EXIT(
        {
            double dStart = board_mono_ms();
            poll(nullptr, 0, 3000);
            double dTook = board_mono_ms() - dStart;
            fprintf(stderr, "poll took %.0f board ms\n", dTook);
            // Unscaled, it would take 30000 board ms; the margin is a busy
            // PC's, 1.7 s of its time.
            _exit(dTook >= 2999 && dTook < 20000 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "poll took");
    std::ofstream("/.hostboard/board/clock") << sClock;
}

// The kernel's information files carry the board's values and can be absent.
TEST(ProcFiles, TemperatureAndProductInformation)
{
    // The default reading is 38.5 C, a configured value replaces it, and a disabled file reads
    // back as "<missing>".
    EXPECT_EQ(file_text("/proc/lm75"), "Temperature: 38.5 C\n");
    board_set_config("temperature=-4.0");
    EXPECT_EQ(file_text("/proc/lm75"), "Temperature: -4.0 C\n");
    board_set_config("serial_number=ZQ80-0000042");
    EXPECT_EQ(file_text("/proc/product.info"),
              "Type         : zq80\nHW Version   : 2.1\nSerialNumber : ZQ80-0000042\n");
    board_set_config("lm75=0");
    board_set_config("product_info=0");
    EXPECT_EQ(file_text("/proc/lm75"), "<missing>");
    EXPECT_EQ(file_text("/proc/product.info"), "<missing>");
}

}  // namespace
