// Recording control through its transport handlers, the disk watchdog and the
// file information step after a recording, on a board with its sound device.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "audio_buffer.h"
#include "audio_mix.h"
#include "board_fixture.h"
#include "config_fixture.h"
#include "db_fixture.h"
#include "diskspace.h"
#include "fileinfo.h"
#include "held_clock.h"
#include "home.h"
#include "ini_config.h"
#include "job_runner.h"
#include "keymap.h"
#include "keys.h"
#include "lcd_if.h"
#include "machine_struct.h"
#include "main.h"
#include "menu.h"
#include "menu_declarations.h"
#include "mp3m_encode.h"
#include "paths.h"
#include "playmode.h"
#include "record.h"
#include "scheduler.h"
#include "timer.h"
#include "wavehdr.h"

extern std::string latest_recording;

namespace {

// The file's bytes, or its first uiMax of them.
std::string file_of(const std::string& sPath, size_t uiMax = SIZE_MAX)
{
    int fd = open(sPath.c_str(), O_RDONLY);
    if (fd < 0)
        return "";
    std::string s;
    char ac[65536];
    ssize_t n;
    while (s.size() < uiMax && (n = read(fd, ac, std::min(sizeof ac, uiMax - s.size()))) > 0)
        s.append(ac, size_t(n));
    close(fd);
    return s;
}

uint32_t u32_at(const std::string& s, size_t o)
{
    uint32_t v;
    memcpy(&v, s.data() + o, 4);
    return v;
}

std::string row_of(const std::string& sPath)
{
    return raw_one(kCatalogueDb,
                   "SELECT rec_duration, rec_marks, rec_bitrate, rec_stereo FROM zq80_recordings "
                   "WHERE rec_filename='" +
                       sPath + "'");
}

int iStopCalls = 0;
int count_stop(void*)
{
    return ++iStopCalls;
}

class Recording : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        board_set_config("mic=tone:1000:-20");
        dsp_fd = open("/dev/sound/dsp", O_RDWR);
        ASSERT_GE(dsp_fd, 0);
        iFdVu = open("/dev/lcd_vu", O_RDWR);
        menu_init_main();
        current_menu = &menudummy;
        current_bottom = &bottom_menu_default;
        // A start from a menu page applies the stored settings: they must agree.
        for (const char* pcPreset : {"preset1", "preset2"})
            set_setting(pcPreset, "min_length", "0");
        // Nothing records before a pass has read the settings.
        init_config();
        use_mode(10);
        config.bCryptoCard = 0;
        config.usMinumumLength = 0;
        config.ucTCPServer = 0;
        transport_key = complex_key_map_T{};
        transport_key.rec_handler = start_recording;
        playmode = PLAYMODE_IDLE;
    }
    void TearDown() override
    {
        if (playmode == PLAYMODE_RECORDING || playmode == PLAYMODE_REC_PAUSED) {
            int iCode = -1;
            stop_recording(&iCode);
        }
        close(dsp_fd);
        dsp_fd = -1;
        if (iFdVu >= 0)
            close(iFdVu);
        iFdVu = -1;
    }
    static void use_mode(int iMode)
    {
        for (const char* pcPreset : {"preset1", "preset2"})
            set_setting(pcPreset, "master_compression_mode", std::to_string(iMode));
        config.compression_rate = (unsigned char)iMode;
    }
    static void steps(int n)
    {
        for (int i = 0; i < n; i++)
            copy_audio_data_in(nullptr);
    }
};

TEST_F(Recording, WavWithPauseResumeAndStopKeepsHeaderRowAndSlotsConsistent)
{
    time_t rBefore = time(nullptr);
    ASSERT_EQ(start_recording(nullptr), 0);
    std::string sPath = latest_recording;
    EXPECT_EQ(playmode, PLAYMODE_RECORDING);
    EXPECT_EQ(sPath.size(), std::string("/recordings/ddmmyyHHMMSS.wav").size());
    EXPECT_GE(start_of_recording, rBefore);
    EXPECT_EQ(transport_key.stp_handler, stop_recording);
    EXPECT_EQ(transport_key.pse_handler, pause_recording);
    EXPECT_EQ(transport_key.rec_handler, nullptr);
    EXPECT_TRUE(def_task.tidexist(vu_tid));
    EXPECT_TRUE(def_task.tidexist(check_diskspace_tid));
    std::string sFile = file_of(sPath);
    ASSERT_EQ(sFile.size(), 44u);
    EXPECT_EQ(sFile.substr(0, 16), std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    EXPECT_EQ(u32_at(sFile, 40), 0u);
    EXPECT_EQ(row_of(sPath), "0|0|44100|1");

    steps(10);
    pause_recording(nullptr);  // 8 more blocks
    EXPECT_EQ(playmode, PLAYMODE_REC_PAUSED);
    EXPECT_EQ(transport_key.rec_handler, resume_recording);
    EXPECT_EQ(transport_key.pse_handler, resume_recording);
    steps(5);  // thrown away
    EXPECT_EQ(dsp_byte_count, 18u * WAV_BLOCK_SIZE);
    resume_recording(nullptr);
    EXPECT_EQ(playmode, PLAYMODE_RECORDING);
    EXPECT_EQ(transport_key.pse_handler, pause_recording);
    steps(4);
    ASSERT_EQ(stop_recording(nullptr), 0);  // 32 more

    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(output_fd, -1);
    EXPECT_EQ(transport_key.rec_handler, start_recording);
    EXPECT_EQ(transport_key.pse_handler, play_latest_recording);
    sFile = file_of(sPath);
    uint32_t uiData = (10 + 8 + 4 + 32) * WAV_BLOCK_SIZE;
    ASSERT_EQ(sFile.size(), 44u + uiData);
    EXPECT_EQ(u32_at(sFile, 4), uiData + 36);
    EXPECT_EQ(u32_at(sFile, 40), uiData);
    EXPECT_EQ(row_of(sPath), std::to_string(sFile.size() / 176400) + "|0|44100|1");
    EXPECT_EQ(latest_recording, sPath);
    ASSERT_TRUE(run_jobs());
    EXPECT_EQ(board_lines("journal").back(), "sh do_chown.sh '" + sPath + "'");
    EXPECT_EQ(board_state("panel").find("dsp_overruns 1"), std::string::npos);
}

TEST_F(Recording, CompressedRecordingTakesPauseAndResumeMarks)
{
    use_mode(2);  // mono 128 kbit/s
    ASSERT_EQ(start_recording(nullptr), 0);
    std::string sPath = latest_recording;
    EXPECT_EQ(sPath.substr(sPath.size() - 4), ".mp3");
    EXPECT_EQ(row_of(sPath), "0|0|128000|0");
    steps(20);
    pause_recording(nullptr);
    steps(3);
    resume_recording(nullptr);
    steps(20);
    stop_recording(nullptr);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(rMP3rec_info.iNrMarks, 2);
    EXPECT_EQ(row_of(sPath).substr(1), "|2|128000|0");
    EXPECT_GT(file_of(sPath).size(), 80u * 418);
}

// The settings allow no such mode, but a bad row must not give an empty file.
TEST_F(Recording, ModeOutsideTheTableRecordsAsMode4)
{
    use_mode(11);
    ASSERT_EQ(start_recording(nullptr), 0);
    std::string sPath = latest_recording;
    steps(10);
    stop_recording(nullptr);
    EXPECT_EQ(row_of(sPath).substr(1), "|0|64000|0");
    EXPECT_GT(file_of(sPath).size(), 40u * 209);
}

// The stored mode may change while a recording runs: the open file is still
// written in its own format, and the meter and the watchdog take that format.
TEST_F(Recording, CaptureMeterAndWatchdogFollowTheOpenRecordingNotTheSettings)
{
    config.ucOverloadProtection = 0;
    struct Case {
        int iStarted, iStored;
        const char* pcRow;
    } aCases[] = {{10, 7, "|0|44100|1"}, {2, 10, "|0|128000|0"}};
    for (const Case& c : aCases) {
        use_mode(c.iStarted);
        ASSERT_EQ(start_recording(nullptr), 0);
        std::string sPath = latest_recording;
        steps(2);
        unsigned int uiBytes = dsp_byte_count;
        unsigned long uilFrames = rMP3rec_info.uilFrameNumber;
        config.compression_rate = (unsigned char)c.iStored;
        std::vector<std::string> vLog = logged_by([] { steps(10); });
        EXPECT_EQ(count_prefix(vLog, "err "), 0u) << c.iStarted;
        ASSERT_EQ(playmode, PLAYMODE_RECORDING) << c.iStarted;
        if (c.iStarted == 10) {
            EXPECT_EQ(dsp_byte_count, uiBytes + 10u * WAV_BLOCK_SIZE);
        } else {
            EXPECT_EQ(rMP3rec_info.uilFrameNumber, uilFrames + 10);
            // Mono: no right bar, however loud a stale right sum.
            fChannelData[1] = 1e12f;
            update_vu(nullptr);
            EXPECT_EQ(vu_current & 0xFF, 0);
            // The frames written count against the free space.
            unsigned int uiUsed = (unsigned int)(rMP3rec_info.uilFrameNumber * rMP3rec_info.iFrameSize / 1024);
            rDiskInfo = {200, 0, DISK_WARN_KIB + uiUsed};
            EXPECT_EQ(count_prefix(logged_by([] { check_diskspace(nullptr); }), "info Disk almost full 0x"), 1u);
        }
        stop_recording(nullptr);
        EXPECT_EQ(row_of(sPath).substr(1), c.pcRow) << c.iStarted;
        if (c.iStarted == 10) {
            std::string sFile = file_of(sPath);
            EXPECT_EQ(u32_at(sFile, 40), sFile.size() - 44);
        }
    }
}

TEST_F(Recording, TooShortRecordingIsDiscardedWithFileAndRow)
{
    config.usMinumumLength = 10;
    ASSERT_EQ(start_recording(nullptr), 0);
    std::string sPath = latest_recording;
    stop_recording(nullptr);  // 32 blocks: 1.5 s
    EXPECT_EQ(access(sPath.c_str(), F_OK), -1);
    EXPECT_EQ(row_of(sPath), "<no row>");
    EXPECT_NE(latest_recording, sPath);
}

// Playback or the browser may point latest_recording elsewhere meanwhile: the
// stop completes or discards the recording's own file and row only.
TEST_F(Recording, StopTakesItsOwnFileWhateverLatestRecordingNames)
{
    const std::string sOther = "/recordings/010120120000.wav";
    for (int iMinimum : {0, 10}) {
        int fd = open(sOther.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(write(fd, "keep", 4), 4);
        close(fd);
        raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings");
        raw_sql(kCatalogueDb, "INSERT INTO zq80_recordings (rec_filename, rec_duration) VALUES ('" + sOther + "', 7)");
        for (const char* pcPreset : {"preset1", "preset2"})
            set_setting(pcPreset, "min_length", std::to_string(iMinimum));
        config.usMinumumLength = (unsigned short)iMinimum;
        ASSERT_EQ(start_recording(nullptr), 0);
        std::string sPath = latest_recording;
        steps(4);
        latest_recording = sOther;
        stop_recording(nullptr);
        EXPECT_EQ(file_of(sOther), "keep") << iMinimum;
        EXPECT_EQ(raw_one(kCatalogueDb, "SELECT rec_duration FROM zq80_recordings WHERE rec_filename='" + sOther + "'"),
                  "7")
            << iMinimum;
        if (iMinimum == 0) {
            EXPECT_EQ(latest_recording, sPath);
            EXPECT_EQ(row_of(sPath).substr(0, 2), "1|");
        } else {
            EXPECT_EQ(access(sPath.c_str(), F_OK), -1);
            EXPECT_EQ(row_of(sPath), "<no row>");
        }
    }
}

TEST_F(Recording, StartWithoutItsRowCompletesNoOtherRow)
{
    const std::string sOther = "/recordings/010120120000.wav";
    raw_sql(kCatalogueDb, "INSERT INTO zq80_recordings (rec_filename, rec_duration, rec_timestamp) VALUES ('" + sOther +
                              "', 7, 2000000000)");
    raw_sql(kCatalogueDb,
            "CREATE TRIGGER full BEFORE INSERT ON zq80_recordings BEGIN SELECT RAISE(ABORT, 'full'); END");
    ASSERT_EQ(start_recording(nullptr), 0);
    std::string sPath = latest_recording;
    steps(4);
    std::vector<std::string> vLog = logged_by([] { stop_recording(nullptr); });
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT rec_filename || '|' || rec_duration FROM zq80_recordings"), sOther + "|7");
    EXPECT_EQ(count_prefix(vLog, "err ERR: no catalogue row for " + sPath), 1u);
    EXPECT_GT(file_of(sPath).size(), 44u);  // the audio is kept
}

TEST_F(Recording, StartNeverOverwritesAnExistingRecording)
{
    // Names for the next seconds are taken: the start moves past them. The
    // clock is held, so that the start is at the first of them.
    HeldClock rClock;
    auto name_at = [](time_t ti) {
        char ac[32];
        strftime(ac, sizeof ac, "/recordings/%d%m%y%H%M%S.wav", localtime(&ti));
        return std::string(ac);
    };
    std::vector<std::string> taken;
    time_t t = time(nullptr);
    for (int i = 0; i < 4; i++) {
        std::string ac = name_at(t + i);
        taken.push_back(ac);
        int fd = open(ac.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(write(fd, "keep", 4), 4);
        close(fd);
    }
    // A dangling link takes its name as well.
    std::string sLink = name_at(t + 4);
    ASSERT_EQ(symlink("/recordings/gone", sLink.c_str()), 0);
    ASSERT_EQ(start_recording(nullptr), 0);
    for (const std::string& s : taken) {
        EXPECT_NE(latest_recording, s);
        EXPECT_EQ(file_of(s), "keep");
    }
    EXPECT_NE(latest_recording, sLink);
    EXPECT_EQ(latest_recording, name_at(t + 5));
    struct stat rSt;
    EXPECT_EQ(lstat(sLink.c_str(), &rSt), 0);
    int iCode = -1;
    stop_recording(&iCode);
}

TEST_F(Recording, WavAtTheSizeLimitGoesOnInANewFileAndRow)
{
    ASSERT_EQ(start_recording(nullptr), 0);
    std::string sFirst = latest_recording;
    steps(2);
    dsp_byte_count = WAV_DATA_LIMIT - 100;  // as after hours of recording
    steps(1);
    EXPECT_EQ(playmode, PLAYMODE_RECORDING);
    ASSERT_NE(latest_recording, sFirst);
    EXPECT_EQ(dsp_byte_count, (unsigned)WAV_BLOCK_SIZE);  // the block went to the new file
    EXPECT_EQ(u32_at(file_of(sFirst), 40), WAV_DATA_LIMIT - 100);
    EXPECT_NE(row_of(latest_recording), "<no row>");
    EXPECT_NE(row_of(sFirst), "<no row>");
}

// The mixer pushes, the LED and the VU mode requests the board saw from line
// n on, one entry each: "in muted/open, out muted/open, spdif on/off", "led D", "vu 80".
std::vector<std::string> device_steps(size_t n)
{
    std::vector<std::string> vSteps;
    std::string sIn, sOut;
    std::vector<std::string> v = board_lines("devices");
    for (size_t i = n; i < v.size(); i++) {
        const std::string& l = v[i];
        auto value = [&](const char* pcName) { return l.substr(l.find(pcName) + strlen(pcName) + 1); };
        if (l.find("SOUND_MIXER_WRITE_IGAIN") != std::string::npos)
            sIn = value("IGAIN") == "0x0" ? "muted" : "open";
        if (l.find("SOUND_MIXER_WRITE_VOLUME") != std::string::npos)
            sOut = value("VOLUME") == "0x0" ? "muted" : "open";
        if (l.find("MIXER_SPDIF_") != std::string::npos)
            vSteps.push_back("in " + sIn + ", out " + sOut + ", spdif " +
                             (l.find("SPDIF_ON") != std::string::npos ? "on" : "off"));
        if (l.find("/dev/lcd_vu LCD_VU_CTRL") != std::string::npos)
            vSteps.push_back("vu " + value("LCD_VU_CTRL"));
        if (l.find("/dev/lcd_ctrl write") != std::string::npos)
            vSteps.push_back("led " + value("write"));
    }
    return vSteps;
}

// From playback with S/PDIF on: the start mutes the outputs, opens the inputs,
// switches S/PDIF off and the VU bars on; the stop turns the LED off, mutes
// everything and the bars off.
TEST_F(Recording, StartAndStopSetTheDevicesInTheirOrder)
{
    for (int iMode : {10, 7}) {
        use_mode(iMode);
        current_menu = &menudummy;  // back home from the last stop's page
        current_bottom = &bottom_menu_default;
        volume_set.master_input_volume_L = 50;
        volume_set.master_input_volume_R = 60;
        volume_set.master_output_volume_L = 70;
        volume_set.master_output_volume_R = 70;
        volume_set.mute_inputs = 1;
        volume_set.mute_outputs = 0;
        spdif(1);
        size_t n = board_lines("devices").size();
        ASSERT_EQ(start_recording(nullptr), 0);
        EXPECT_EQ(device_steps(n),
                  (std::vector<std::string>{"in muted, out muted, spdif on", "in open, out muted, spdif on",
                                            "in open, out muted, spdif off", "vu 80"}))
            << iMode;
        steps(4);
        n = board_lines("devices").size();
        stop_recording(nullptr);
        EXPECT_EQ(device_steps(n), (std::vector<std::string>{"led D", "in muted, out muted, spdif off", "vu 0"}))
            << iMode;
    }
}

// A power cut finds the header close to what the file holds.
TEST_F(Recording, WavHeaderFollowsTheAudioWhileRecording)
{
    ASSERT_EQ(start_recording(nullptr), 0);
    std::string sPath = latest_recording;
    for (int iRound = 1; iRound <= 3; iRound++) {
        steps(30);
        std::string sFile = file_of(sPath);
        ASSERT_EQ(sFile.size(), 44u + dsp_byte_count);
        uint32_t uiData = u32_at(sFile, 40);
        EXPECT_EQ(u32_at(sFile, 4), uiData + 36);
        EXPECT_LE(dsp_byte_count - uiData, 2u * 176400) << "two seconds behind at most, round " << iRound;
    }
}

void write_file(const std::string& sPath, const std::string& sData)
{
    int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << sPath;
    ASSERT_EQ(write(fd, sData.data(), sData.size()), ssize_t(sData.size()));
    close(fd);
}

// What a power cut leaves: files without their final sizes or tag, rows at
// duration 0 (also a finished one whose completion waited for a held
// catalogue). Start-up completes each row whose file is there, short or not,
// with the marks a final tag lists.
TEST_F(Recording, StartUpCompletesTheRecordingsAPowerCutLeft)
{
    // A compressed stereo recording at 128 kbit/s, as its file was after the first flush.
    use_mode(7);
    ASSERT_EQ(start_recording(nullptr), 0);
    steps(100);
    const std::string sMp3 = "/recordings/020220120000.mp3";
    write_file(sMp3, file_of(latest_recording));
    pause_recording(nullptr);
    resume_recording(nullptr);
    steps(20);
    int iCode = -1;
    stop_recording(&iCode);
    const std::string sFinished = latest_recording;
    ASSERT_EQ(row_of(sFinished).substr(row_of(sFinished).find('|')), "|2|128000|1");
    // A WAV recording of 61 s with the start's header and a torn last sample.
    const std::string sWav = "/recordings/010220120000.wav";
    init_wav_header(0);
    write_file(sWav,
               std::string(reinterpret_cast<const char*>(&wav_header), 44) + std::string(176400 * 61 + 2, '\x11'));
    const std::string sGone = "/recordings/030220120000.wav", sDone = "/recordings/040220120000.wav";
    write_file(sDone, std::string(44 + 176400, '\0'));
    raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings");
    for (auto& r : {std::make_pair(sWav, 0), std::make_pair(sMp3, 0), std::make_pair(sGone, 0),
                    std::make_pair(sDone, 7), std::make_pair(sFinished, 0)})
        raw_sql(kCatalogueDb, "INSERT INTO zq80_recordings (rec_filename, rec_duration, rec_marks) VALUES ('" +
                                  r.first + "', " + std::to_string(r.second) + ", 0)");
    config.usMinumumLength = 10;

    repair_recordings();

    std::string sFile = file_of(sWav);
    ASSERT_EQ(sFile.size(), 44u + 176400 * 61 + 2);
    EXPECT_EQ(u32_at(sFile, 40), 176400u * 61);
    EXPECT_EQ(u32_at(sFile, 4), 176400u * 61 + 36);
    EXPECT_EQ(row_of(sWav).substr(0, 3), "61|");
    // 77 frames or more reached the file: about 2 s.
    EXPECT_EQ(row_of(sMp3).substr(0, 2), "2|");
    EXPECT_EQ(access(sMp3.c_str(), F_OK), 0);
    EXPECT_EQ(row_of(sGone).substr(0, 2), "0|");
    EXPECT_EQ(row_of(sDone).substr(0, 2), "7|");
    EXPECT_EQ(row_of(sFinished).substr(row_of(sFinished).find('|')), "|2|NULL|NULL");
    EXPECT_NE(row_of(sFinished).substr(0, 2), "0|");
}

// Files in /recordings that have no row (a power cut before the insert, a
// copy made by hand) are listed again at start-up, measured; nothing else is.
TEST_F(Recording, StartUpGivesRecordingsWithoutARowTheirRow)
{
    use_mode(7);
    ASSERT_EQ(start_recording(nullptr), 0);
    steps(100);
    // As the file was after its first flush.
    const std::string sMp3 = "/recordings/050220120000.mp3";
    write_file(sMp3, file_of(latest_recording));
    int iCode = -1;
    stop_recording(&iCode);
    unlink(latest_recording.c_str());
    init_wav_header(0);
    // COPY.*: copied from a computer that writes extensions in capitals.
    const std::string sWav = "/recordings/060220121530.wav", sCopy = "/recordings/copy of it.wav",
                      sUpperWav = "/recordings/COPY.WAV", sUpperMp3 = "/recordings/COPY.MP3";
    write_file(sUpperMp3, file_of(sMp3));
    for (const std::string& s : {sWav, sCopy, sUpperWav})
        write_file(s, std::string(reinterpret_cast<const char*>(&wav_header), 44) + std::string(176400 * 3, '\x11'));
    const std::string sFifo = "/recordings/070220120000.mp3";
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0644), 0);
    mkdir("/recordings/trash", 0755);
    write_file("/recordings/trash/080220120000.wav", std::string(44 + 176400, '\0'));
    write_file("/recordings/notes.txt", "text");
    write_file("/recordings/110220120000.mp3.txt", file_of(sMp3));
    // Named by its last extension, whatever comes before it.
    const std::string sDouble = "/recordings/171226030514.mp3.wav";
    write_file(sDouble, file_of(sWav));
    // Its row in the recycle bin, its file left outside: the move there was cut short.
    const std::string sBinned = "/recordings/090220120000.wav", sBinRow = "/recordings/trash/090220120000.wav";
    write_file(sBinned, std::string(44 + 176400, '\x22'));
    raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings");
    raw_sql(kCatalogueDb, "INSERT INTO zq80_recordings (rec_filename, rec_duration) VALUES ('" + sWav + "', 9)");
    raw_sql(kCatalogueDb,
            "INSERT INTO zq80_recordings (rec_filename, rec_duration, rec_removed) VALUES ('" + sBinRow + "', 1, 1)");
    struct stat rSt;
    ASSERT_EQ(stat(sCopy.c_str(), &rSt), 0);

    adopt_recordings();
    adopt_recordings();

    std::string sWhere = " FROM zq80_recordings WHERE rec_filename='";
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings"), "7");
    EXPECT_EQ(row_of(sDouble), "3|0|44100|1");
    EXPECT_EQ(access(sBinned.c_str(), F_OK), -1);
    EXPECT_EQ(file_of(sBinRow), std::string(44 + 176400, '\x22'));
    EXPECT_EQ(row_of(sWav), "9|NULL|NULL|NULL");
    EXPECT_EQ(row_of(sCopy), "3|0|44100|1");
    EXPECT_EQ(row_of(sUpperWav), "3|0|44100|1");
    EXPECT_EQ(row_of(sUpperMp3).substr(0, 11), "2|0|128000|");
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT rec_timestamp" + sWhere + sCopy + "'"), std::to_string(rSt.st_mtime));
    EXPECT_EQ(row_of(sMp3).substr(0, 11), "2|0|128000|");
    struct tm rTm = {};
    rTm.tm_mday = 5;
    rTm.tm_mon = 1;
    rTm.tm_year = 120;
    rTm.tm_hour = 12;
    rTm.tm_isdst = -1;
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT rec_timestamp" + sWhere + sMp3 + "'"), std::to_string(mktime(&rTm)));
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT rec_removed" + sWhere + sMp3 + "'"), "NULL");
    unlink(sFifo.c_str());
}

// A catalogue that cannot be read tells nothing of which files have rows.
TEST_F(Recording, StartUpAddsNoRowWhileTheCatalogueIsHeld)
{
    write_file("/recordings/050220120000.wav", std::string(44 + 176400, '\0'));
    raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings");
    sqlite3* pHolder = nullptr;
    ASSERT_EQ(sqlite3_open(kCatalogueDb, &pHolder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(pHolder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    adopt_recordings();
    sqlite3_exec(pHolder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(pHolder);
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings"), "0");
}

std::vector<std::string> recording_files()
{
    std::vector<std::string> v;
    DIR* prDir = opendir("/recordings");
    while (prDir) {
        struct dirent* prEntry = readdir(prDir);
        if (!prEntry)
            break;
        if (prEntry->d_name[0] != '.')
            v.push_back(std::string("/recordings/") + prEntry->d_name);
    }
    if (prDir)
        closedir(prDir);
    return v;
}

void remove_recordings()
{
    for (const std::string& s : recording_files())
        unlink(s.c_str());
}

// The size limit met by the pump's step, inside a pause's blocks and inside
// the stop's last blocks (the stop slot's or the stop key's): the recording
// goes on at once in a new file, without a settings pass, a reset of the
// sound device or the gain; a pause is still taken; a stop starts nothing new.
TEST_F(Recording, SizeLimitSplitIsSeamlessAndAStopEndsInstead)
{
    enum Where { kStep, kPause, kStopSlot, kStopKey };
    struct Case {
        int iMode;
        Where eWhere;
    } aCases[] = {{10, kStep}, {10, kPause}, {10, kStopSlot}, {10, kStopKey},
                  {7, kStep},  {7, kPause},  {7, kStopSlot},  {7, kStopKey}};
    config.rPGA2500_Config.bGainA = 40;
    for (const Case& c : aCases) {
        std::string sCase = std::to_string(c.iMode) + "/" + std::to_string(c.eWhere);
        remove_recordings();
        raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings");
        use_mode(c.iMode);
        ASSERT_EQ(start_recording(nullptr), 0) << sCase;
        std::string sFirst = latest_recording;
        steps(2);
        volume_set.rPGA2500_Config.bGainA = 34;  // cut by the overload protection
        // and not ramped back while the case runs, however slow the machine
        rAudioTimer.reset(3600);
        size_t uiJournal = board_lines("journal").size(), uiDevices = board_lines("devices").size();
        // The next block meets the limit.
        unsigned int uiWritten = WAV_DATA_LIMIT - 100;
        if (c.iMode == 10)
            dsp_byte_count = uiWritten;
        else
            rMP3rec_info.ullSizeLimit = rMP3rec_info.uilFrameNumber * (unsigned long long)rMP3rec_info.iFrameSize;
        switch (c.eWhere) {
        case kStep: steps(1); break;
        case kPause: pause_recording(nullptr); break;
        case kStopSlot: stop_recording(nullptr); break;
        case kStopKey:
            keyboard.press_key('S');
            list_menu_engine_run();
            break;
        }

        bool bSplit = c.eWhere == kStep || c.eWhere == kPause;
        std::vector<std::string> vFiles = recording_files();
        EXPECT_EQ(vFiles.size(), bSplit ? 2u : 1u) << sCase;
        EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings"), bSplit ? "2" : "1") << sCase;
        EXPECT_NE(row_of(sFirst), "<no row>") << sCase;
        if (c.iMode == 10) {
            EXPECT_EQ(u32_at(file_of(sFirst), 40), uiWritten) << sCase;
        }
        std::vector<std::string> vJournal = board_lines("journal"), vDevices = board_lines("devices");
        for (size_t i = uiJournal; i < vJournal.size(); i++)
            EXPECT_EQ(vJournal[i].find("checkproc"), std::string::npos) << sCase << ": " << vJournal[i];
        for (size_t i = uiDevices; i < vDevices.size(); i++)
            EXPECT_EQ(vDevices[i].find("SNDCTL_DSP_RESET"), std::string::npos) << sCase << ": " << vDevices[i];
        EXPECT_EQ(volume_set.rPGA2500_Config.bGainA, 34u) << sCase;
        if (bSplit) {
            ASSERT_NE(latest_recording, sFirst) << sCase;
            EXPECT_EQ(row_of(latest_recording), row_of(sFirst)) << sCase;  // same format, not yet completed
            EXPECT_EQ(current_menu, &menudummy) << sCase;
            EXPECT_EQ(transport_key.stp_handler, stop_recording) << sCase;
        }
        if (c.eWhere == kStep) {
            EXPECT_EQ(playmode, PLAYMODE_RECORDING) << sCase;
            EXPECT_EQ(transport_key.pse_handler, pause_recording) << sCase;
            EXPECT_EQ(transport_key.rec_handler, nullptr) << sCase;
        } else if (c.eWhere == kPause) {
            EXPECT_EQ(playmode, PLAYMODE_REC_PAUSED) << sCase;
            EXPECT_EQ(transport_key.pse_handler, resume_recording) << sCase;
            EXPECT_EQ(transport_key.rec_handler, resume_recording) << sCase;
        } else {
            EXPECT_EQ(playmode, PLAYMODE_IDLE) << sCase;
            EXPECT_EQ(transport_key.rec_handler, start_recording) << sCase;
            EXPECT_EQ(current_menu, &menu_file_info) << sCase;  // the finished file
        }
        if (playmode != PLAYMODE_IDLE) {
            int iCode = -1;
            stop_recording(&iCode);
        }
    }
}

// A write that fails inside the stop's last blocks ends the recording there:
// it is finished once, with a header that matches what was written.
TEST_F(Recording, ErrorInsideTheStopsDrainFinishesTheRecordingOnce)
{
    ASSERT_EQ(mount("tmpfs", "/recordings", "tmpfs", 0, "size=8320k"), 0);
    ASSERT_EQ(start_recording(nullptr), 0);
    std::string sPath = latest_recording;
    steps(1);
    // Room for two blocks more.
    struct statfs rFs;
    ASSERT_EQ(statfs("/recordings", &rFs), 0);
    long long llFree = (long long)rFs.f_bavail * rFs.f_bsize;
    int fd = open("/recordings/filler", O_WRONLY | O_CREAT, 0644);
    std::string sFill(size_t(llFree - 2 * WAV_BLOCK_SIZE), 'x');
    ASSERT_EQ(write(fd, sFill.data(), sFill.size()), ssize_t(sFill.size()));
    close(fd);
    size_t uiJournal = board_lines("journal").size();

    stop_recording(nullptr);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_LT(dsp_byte_count, 33u * WAV_BLOCK_SIZE);  // ended inside the drain
    EXPECT_GT(dsp_byte_count, 1u * WAV_BLOCK_SIZE);
    std::string sFile = file_of(sPath);
    EXPECT_EQ(u32_at(sFile, 40), sFile.size() - 44);
    EXPECT_EQ(u32_at(sFile, 40), dsp_byte_count);
    ASSERT_TRUE(run_jobs());
    std::vector<std::string> vJournal = board_lines("journal");
    EXPECT_EQ(std::count(vJournal.begin() + long(uiJournal), vJournal.end(), "sh do_chown.sh '" + sPath + "'"), 1);
    EXPECT_EQ(row_of(sPath), "0|0|44100|1");
    EXPECT_EQ(transport_key.rec_handler, start_recording);
    EXPECT_EQ(current_menu, &menu_file_info);
    umount2("/recordings", MNT_DETACH);
}

// The largest file a FAT32 stick or an ISO9660 disc holds is 4 GiB - 1
// bytes, header included: a block that fits it stays, one more byte splits.
TEST_F(Recording, WavFileEndsWithinTheLargestFileAStickOrDiscHolds)
{
    const unsigned long long ullLargestFile = 0xFFFFFFFFull;
    const unsigned int uiFitsExactly = (unsigned int)(ullLargestFile - 44 - WAV_BLOCK_SIZE);
    struct Case {
        unsigned int uiWritten;
        bool bSplit;
    } aCases[] = {{uiFitsExactly, false}, {uiFitsExactly + 1, true}, {uiFitsExactly + 8, true}};
    for (const Case& c : aCases) {
        ASSERT_EQ(start_recording(nullptr), 0);
        std::string sFirst = latest_recording;
        steps(1);
        dsp_byte_count = c.uiWritten;  // as after hours of recording
        steps(1);
        EXPECT_EQ(latest_recording != sFirst, c.bSplit) << c.uiWritten;
        int iCode = -1;
        stop_recording(&iCode);
        std::string sHeader = file_of(sFirst).substr(0, 44);
        unsigned long long ullData = u32_at(sHeader, 40);
        EXPECT_EQ(ullData, c.bSplit ? c.uiWritten : c.uiWritten + WAV_BLOCK_SIZE) << c.uiWritten;
        EXPECT_EQ(u32_at(sHeader, 4), ullData + 36) << c.uiWritten;
        EXPECT_LE(44 + ullData, ullLargestFile) << c.uiWritten;
        if (!c.bSplit) {
            EXPECT_EQ(44 + ullData, ullLargestFile);
        }
    }
}

// At a split the scripts and the finished file's owner run as jobs after the
// new file has its first block: a slow one costs the capture nothing, and
// one that fails is logged while the recording goes on.
TEST_F(Recording, SplitWithSlowScriptsLosesNoAudio)
{
    std::ofstream("do_chown.sh") << "sleep 5\n";
    std::ofstream(PROGRAM_DIR "scripts/stop_recording.sh") << "exit 3\n";
    config.ucTCPServer = 1;
    ASSERT_EQ(start_recording(nullptr), 0);
    std::string sFirst = latest_recording;
    steps(1);
    ASSERT_TRUE(run_jobs());
    dsp_byte_count = WAV_DATA_LIMIT - WAV_BLOCK_SIZE / 2;
    size_t uiJournal = board_lines("journal").size();
    std::vector<std::string> vLog = logged_by([&] {
        steps(1);
        ASSERT_NE(latest_recording, sFirst);
        EXPECT_EQ(board_lines("journal").size(), uiJournal) << "nothing runs before the new file's first block";
        // The loop's turns: a capture step, then the other tasks.
        int64_t llEnd = mono_ms() + 7000;
        while (mono_ms() < llEnd) {
            steps(1);
            job_poll();
        }
        EXPECT_FALSE(job_lane_busy(JOB_LANE_RECORDING));
    });
    std::vector<std::string> vJournal = board_lines("journal");
    EXPECT_EQ(std::vector<std::string>(vJournal.begin() + long(uiJournal), vJournal.end()),
              (std::vector<std::string>{PROGRAM_DIR "scripts/stop_recording.sh", "sh do_chown.sh '" + sFirst + "'",
                                        PROGRAM_DIR "scripts/start_recording.sh"}));
    EXPECT_EQ(count_prefix(vLog, "err ERR: " PROGRAM_DIR "scripts/stop_recording.sh: exit status 3"), 1u);
    EXPECT_EQ(board_state("devices").find("/dev/sound/dsp overrun "), std::string::npos);
    EXPECT_EQ(playmode, PLAYMODE_RECORDING);
    // Some 7 s of audio in the new file, at 176400 bytes a second.
    struct stat rSt;
    ASSERT_EQ(stat(latest_recording.c_str(), &rSt), 0);
    EXPECT_GT(rSt.st_size, 6 * 176400);
}

TEST_F(Recording, StopWithAnErrorCodeTakesNoMoreAudio)
{
    ASSERT_EQ(start_recording(nullptr), 0);
    steps(3);
    int iCode = -1;
    stop_recording(&iCode);
    EXPECT_EQ(u32_at(file_of(latest_recording), 40), 3u * WAV_BLOCK_SIZE);
}

TEST_F(Recording, RefusedStartsChangeNothing)
{
    // Card option without a reader: nothing has happened.
    config.bCryptoCard = 1;
    EXPECT_EQ(start_recording(nullptr), -1);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(transport_key.rec_handler, start_recording);
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings"), "0");
    config.bCryptoCard = 0;

    // A disk with 8191 KiB free refuses; 8192 KiB is enough.
    ASSERT_EQ(mount("tmpfs", "/recordings", "tmpfs", 0, "size=8188k"), 0);
    EXPECT_LE(disk_free("/recordings"), DISK_STOP_KIB);
    EXPECT_EQ(start_recording(nullptr), 0);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings"), "0");
    ASSERT_EQ(umount("/recordings"), 0);
    ASSERT_EQ(mount("tmpfs", "/recordings", "tmpfs", 0, "size=8192k"), 0);
    EXPECT_EQ(disk_free("/recordings"), 8192u);
    EXPECT_EQ(disk_size("/recordings"), 8192u);
    EXPECT_EQ(start_recording(nullptr), 0);
    EXPECT_EQ(playmode, PLAYMODE_RECORDING);
    int iCode = -1;
    stop_recording(&iCode);
    umount2("/recordings", MNT_DETACH);
}

TEST_F(Recording, EncoderThatCannotStartLeavesNoTrace)
{
    use_mode(7);
    config.ucTCPServer = 1;
    // The folder is gone: the encoder cannot open its file.
    ASSERT_EQ(mount("tmpfs", "/recordings", "tmpfs", MS_RDONLY, "size=100m"), 0);
    EXPECT_EQ(start_recording(nullptr), -1);
    // The idle pump lets the scripts of a start that took no block run.
    job_lane_hold(JOB_LANE_RECORDING, 0);
    ASSERT_TRUE(run_jobs());
    std::vector<std::string> vJournal = board_lines("journal");
    ASSERT_GE(vJournal.size(), 2u);
    EXPECT_NE(vJournal[vJournal.size() - 2].find("scripts/start_recording.sh"), std::string::npos);
    EXPECT_NE(vJournal.back().find("scripts/stop_recording.sh"), std::string::npos);
    EXPECT_EQ(playmode, PLAYMODE_IDLE);
    EXPECT_EQ(transport_key.rec_handler, start_recording);
    EXPECT_EQ(transport_key.stp_handler, nullptr);
    EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings"), "0");
    umount2("/recordings", MNT_DETACH);
}

// Every start that fails tells why on the info line, in both formats; a
// missing card on the problem page.
TEST_F(Recording, FailedStartsTellWhyOnTheInfoLine)
{
    struct Case {
        const char* pcName;
        const char* pcMount;  // tmpfs options for /recordings, or null
        unsigned long ulFlags;
        const char* pcCard;  // card option on with this reader, or null
        const char* pcText;
    } aCases[] = {
        {"read-only", "size=100m", MS_RDONLY, nullptr, "Not possible, Disk Read-only"},
        {"no free inode", "size=100m,nr_inodes=1", 0, nullptr, "Not possible, Disk Full"},
        {"no card reader", nullptr, 0, "no-reader", "Not possible, CryptoCard Error"},
        {"no card", nullptr, 0, "none", ""},
    };
    for (const Case& c : aCases) {
        for (int iMode : {10, 7}) {
            SCOPED_TRACE(std::string(c.pcName) + " mode " + std::to_string(iMode));
            use_mode(iMode);
            rMainInfo.acInfoLine[0] = 0;
            current_menu = &menudummy;
            current_bottom = &bottom_menu_default;
            if (c.pcMount) {
                ASSERT_EQ(mount("tmpfs", "/recordings", "tmpfs", c.ulFlags, c.pcMount), 0);
            }
            if (c.pcCard)
                board_set_config(std::string("card=") + c.pcCard);
            config.bCryptoCard = c.pcCard != nullptr;
            std::vector<std::string> vLog = logged_by([] { EXPECT_EQ(start_recording(nullptr), -1); });
            config.bCryptoCard = 0;
            if (c.pcMount)
                umount2("/recordings", MNT_DETACH);
            EXPECT_EQ(playmode, PLAYMODE_IDLE);
            EXPECT_STREQ(rMainInfo.acInfoLine, c.pcText);
            EXPECT_EQ(raw_one(kCatalogueDb, "SELECT count(*) FROM zq80_recordings"), "0");
            bool bNoCard = c.pcCard && std::string(c.pcCard) == "none";
            EXPECT_EQ(count_prefix(vLog, "err ERR: no crypto card, needed for recording"), bNoCard ? 1u : 0u);
            EXPECT_EQ(current_menu == &menu_options_first, bNoCard);
            if (bNoCard) {
                ASSERT_EQ(menu_options_first.count(), 3);
                EXPECT_STREQ(menu_options_first.start->next->name, "\x01No Cryptocard Found");
                EXPECT_EQ(current_bottom->start->handler, start_recording) << "retry starts again";
            }
        }
    }
}

class Watchdog : public ::testing::Test {
protected:
    void SetUp() override
    {
        playmode = PLAYMODE_RECORDING;
        open_recording_set(10, 0);
        rDiskInfo = {200, 0, 500000};
        transport_key = complex_key_map_T{};
        transport_key.stp_handler = count_stop;
        iStopCalls = 0;
    }
    void TearDown() override { playmode = PLAYMODE_IDLE; }
};

TEST_F(Watchdog, WarningsComeCloserAndTheStopFallsAtTheThreshold)
{
    struct Case {
        unsigned int uiFree;
        bool bWarn, bStop;
    } aCases[] = {{131072, false, false}, {131071, true, false}, {8192, true, false}, {8191, true, true}};
    for (const Case& c : aCases) {
        rDiskInfo = {200, 0, c.uiFree};
        iStopCalls = 0;
        auto lines = logged_by([] { check_diskspace(nullptr); });
        EXPECT_EQ(count_prefix(lines, "info Disk almost full 0x"), c.bWarn ? 1u : 0u) << c.uiFree;
        EXPECT_EQ(iStopCalls, c.bStop ? 1 : 0) << c.uiFree;
    }

    // Low from the start: calls 1, 200, 398, 595, 791.
    rDiskInfo = {200, 0, 100000};
    std::vector<int> warned;
    for (int i = 1; i <= 800; i++) {
        short sBefore = rDiskInfo.sInterval;
        check_diskspace(nullptr);
        if (rDiskInfo.sInterval != sBefore)
            warned.push_back(i);
    }
    EXPECT_EQ(warned, (std::vector<int>{1, 200, 398, 595, 791}));
}

TEST_F(Watchdog, CompressedEstimateCountsTheFramesWritten)
{
    open_recording_set(7, 0);
    rMP3rec_info.iFrameSize = 418;
    rMP3rec_info.uilFrameNumber = 100;  // 40 KiB
    rDiskInfo = {200, 0, 131071 + 40};
    EXPECT_EQ(count_prefix(logged_by([] { check_diskspace(nullptr); }), "info Disk almost full 0x"), 1u);
    rMP3rec_info.uilFrameNumber = 0;
}

TEST_F(Watchdog, KeepsWatchingThroughAPauseAndEndsAfterTheStop)
{
    check_diskspace_tid = 7;
    playmode = PLAYMODE_REC_PAUSED;
    EXPECT_EQ(check_diskspace(nullptr), 0);
    EXPECT_EQ(check_diskspace_tid, 7);
    playmode = PLAYMODE_IDLE;
    EXPECT_EQ(check_diskspace(nullptr), -1);
    EXPECT_EQ(check_diskspace_tid, -1);
}

TEST_F(Watchdog, BeepPlaysTheStartOfTheSoundFileFourTimes)
{
    dsp_fd = open("/dev/sound/dsp", O_RDWR);
    ASSERT_GE(dsp_fd, 0);
    open_dsp(44100, 2, 16);
    do_beep();
    close(dsp_fd);
    dsp_fd = -1;
    std::string sOut = board_state("dsp_playback.wav");
    std::string sBeep = file_of("/root/main_program/watch.wav").substr(0, 1024);
    ASSERT_EQ(sOut.size(), 44u + 4 * 1024);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(sOut.substr(44 + size_t(i) * 1024, 1024), sBeep);
}

// Another program's FIFO in place of the sound file: no beep, and no wait.
TEST_F(Watchdog, BeepSkipsASoundFileThatIsNoRegularFile)
{
    ASSERT_EQ(rename("watch.wav", "watch.wav.kept"), 0);
    ASSERT_EQ(mkfifo("watch.wav", 0666), 0);
    dsp_fd = open("/dev/sound/dsp", O_RDWR);
    ASSERT_GE(dsp_fd, 0);
    open_dsp(44100, 2, 16);
    alarm(20);
    std::vector<std::string> vLog = logged_by([] { do_beep(); });
    alarm(0);
    close(dsp_fd);
    dsp_fd = -1;
    unlink("watch.wav");
    rename("watch.wav.kept", "watch.wav");
    EXPECT_LE(board_state("dsp_playback.wav").size(), 44u) << "no audio played";
    EXPECT_EQ(vLog, std::vector<std::string>{"err ERR: watch.wav is not a regular file"});
}

using FileInfo = Recording;

// Frames of MPEG-1 Layer II at 128 kbit/s and 44.1 kHz (417 bytes each) in
// the channel mode given (bits 7-6 of the header's last byte), cut to
// uiBytes; 0xED in place of the second byte makes their version the reserved one.
std::string mpeg_frames(unsigned char ucMode, size_t uiBytes, char cSecond = '\xFD')
{
    std::string sFrame = std::string("\xFF") + cSecond + '\x80' + char(ucMode) + std::string(413, '\0');
    std::string s;
    while (s.size() < uiBytes)
        s += sFrame;
    s.resize(uiBytes);
    return s;
}

// The header of a WAV file of this format around uiData bytes of audio.
std::string wav_head(unsigned uiChannels, unsigned uiRate, unsigned uiBits, unsigned uiData)
{
    init_wav_header(uiData);
    wav_header.nChannels = (unsigned short)uiChannels;
    wav_header.nSamplesPerSec = uiRate;
    wav_header.nBlockAlign = (unsigned short)(uiChannels * uiBits / 8);
    wav_header.nAvgBytesPerSec = uiRate * wav_header.nBlockAlign;
    wav_header.wBitsPerSample = (unsigned short)uiBits;
    return std::string(reinterpret_cast<const char*>(&wav_header), 44);
}

TEST_F(FileInfo, PagesOfWavAndForeignFiles)
{
    // 61 s of stereo WAV.
    std::string sWav = "/recordings/150324101530.wav";
    write_file(sWav, wav_head(2, 44100, 16, 176400 * 61));
    ASSERT_EQ(truncate(sWav.c_str(), 176400 * 61 + 44), 0);
    show_file_info(sWav, 0);
    EXPECT_EQ(latest_recording, sWav);
    ASSERT_EQ(menu_file_info.count(), 3);
    EXPECT_STREQ(menu_file_info.start->name, "Fri 15 Mar 2024 10:15:30.wav");
    EXPECT_EQ(menu_file_info.start->delete_, doetniks);
    EXPECT_EQ(menu_file_info.start->add_, doetniks);
    EXPECT_STREQ(menu_file_info.start->next->name, "Duration: 00:01:01");
    EXPECT_STREQ(menu_file_info.start->next->next->name, "Bitrate: 1411Kbps Stereo");
    EXPECT_EQ(current_bottom, &bottom_menu_choose_save);
    EXPECT_EQ(transport_key.stp_handler, default_menu_wrapper);

    // Files other programs wrote: measured by their own headers. An MPEG
    // file by its first frame header that the next frame confirms, the
    // bare name of a file elsewhere.
    mkdir("/mnt/cdrom", 0755);
    const std::string kFalseSync =
        std::string("\xFF\xFD\x40\xC0", 4) + std::string(100, '\0');  // "64k", no frame follows
    struct Case {
        const char* pcName;
        std::string sBytes;
        const char* pcDuration;
        const char* pcBitrate;
    } kCases[] = {
        {"talk.mp3", std::string("\x00\x11", 2) + mpeg_frames(0xC0, 160000), "Duration: 00:00:10", "Bitrate: 128Kbps"},
        {"talk.mp3", mpeg_frames(0x00, 160000), "Duration: 00:00:10", "Bitrate: 128Kbps Stereo"},
        {"talk.mp3", mpeg_frames(0x40, 160000), "Duration: 00:00:10", "Bitrate: 128Kbps Stereo"},  // joint stereo
        {"talk.mp3", kFalseSync + mpeg_frames(0xC0, 192000), "Duration: 00:00:12", "Bitrate: 128Kbps"},
        {"talk.mp3", mpeg_frames(0xC0, 417), "Duration: 00:00:00", "Bitrate: 128Kbps"},  // one frame, the whole file
        // the reserved version, a header that no frame follows, free format:
        // no header, and the page says that the file cannot be read
        {"talk.mp3", mpeg_frames(0xC0, 160000, '\xED'), "Error Reading file", "Bitrate: 0Kbps"},
        {"talk.mp3", mpeg_frames(0xC0, 420).substr(0, 4) + std::string(160000, '\0'), "Error Reading file",
         "Bitrate: 0Kbps"},
        {"talk.mp3", "\xFF\xFD\x00\x00", "Error Reading file", "Bitrate: 0Kbps"},
        {"talk.wav", wav_head(1, 8000, 16, 16000 * 60) + std::string(16000 * 60, '\x11'), "Duration: 00:01:00",
         "Bitrate: 128Kbps"},
        {"talk.wav",
         wav_head(2, 48000, 24, 288000 * 2) + std::string(288000 * 2, '\x11') + std::string("LIST\x04\0\0\0abcd", 12),
         "Duration: 00:00:02", "Bitrate: 2304Kbps Stereo"},
        {"talk.wav", wav_head(2, 44100, 16, 0), "Error Reading file", "Bitrate: 0Kbps"},  // a header and no audio
        {"talk.wav", std::string(176400, '\0'), "Error Reading file", "Bitrate: 0Kbps"},
    };
    for (const Case& c : kCases) {
        std::string sPath = std::string("/mnt/cdrom/") + c.pcName;
        SCOPED_TRACE(c.sBytes.substr(0, 4) + " " + std::to_string(c.sBytes.size()));
        unlink("/mnt/cdrom/talk.mp3");
        unlink("/mnt/cdrom/talk.wav");
        write_file(sPath, c.sBytes);
        show_file_info(sPath, 0);
        ASSERT_EQ(menu_file_info.count(), 3);
        EXPECT_EQ(menu_file_info.start->name, std::string(c.pcName));
        EXPECT_EQ(menu_file_info.start->delete_, nullptr);
        EXPECT_STREQ(menu_file_info.start->next->name, c.pcDuration);
        EXPECT_STREQ(menu_file_info.start->next->next->name, c.pcBitrate);
    }
}

// The page's first entry carries the row of the file shown, whatever the
// file holds and wherever the browser's cursor stands: the queue keys and
// "-> CD" take it. A file without a row carries -1.
TEST_F(FileInfo, PageCarriesTheRowOfTheFileShown)
{
    const std::string sOwn = "/recordings/150324101530.wav", sForeign = "/recordings/UPPER.MP3";
    write_file(sOwn, wav_head(2, 44100, 16, 176400) + std::string(176400, '\0'));
    write_file(sForeign, mpeg_frames(0xC0, 160000));
    write_file("/recordings/151224000000.wav", wav_head(2, 44100, 16, 0));  // no audio
    mkdir("/mnt/cdrom", 0755);
    write_file("/mnt/cdrom/x.mp3", mpeg_frames(0xC0, 160000));
    raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings");
    raw_sql(kCatalogueDb, "INSERT INTO zq80_recordings (rec_id, rec_filename, rec_timestamp) VALUES (7, '" + sOwn +
                              "', 1), (8, '" + sForeign + "', 2), (9, '/recordings/151224000000.wav', 3)");
    menu_browser.clear();
    menu_browser.add("own", nullptr, nullptr, nullptr, sOwn.c_str(), reinterpret_cast<void*>(intptr_t(7)));
    menu_browser.add("x", nullptr, nullptr, nullptr, "/mnt/cdrom/x.mp3", nullptr);
    menu_browser.rewind();
    iRecordingRowId = 9;
    struct Case {
        std::string sFile;
        int bInsert;
        bool bCursorOnIt;
        intptr_t iRow;
    } kCases[] = {
        {sOwn, 0, true, 7},  {sForeign, 0, false, 8},           {"/recordings/151224000000.wav", 0, false, 9},
        {sOwn, 0, false, 7}, {"/mnt/cdrom/x.mp3", 0, true, -1}, {"/recordings/151224000000.wav", 1, false, 9},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sFile + " " + std::to_string(c.bInsert));
        menu_browser.rewind();
        bool bOnFirst = c.sFile == sOwn;
        if (c.bCursorOnIt != bOnFirst)
            menu_browser.current = menu_browser.start->next;
        show_file_info(c.sFile, c.bInsert);
        ASSERT_EQ(menu_file_info.count(), 3);
        EXPECT_EQ(reinterpret_cast<intptr_t>(menu_file_info.start->data), c.iRow);
    }
}

// A name with control characters can neither break the LCD's rows nor
// forge a log line: the page shows them replaced, the log escaped.
TEST_F(FileInfo, ControlCharactersOfANameAreReplacedOnThePageAndEscapedInTheLog)
{
    const std::string sPath = "/recordings/a\nerr ERR: forged\x01.wav";
    write_file(sPath, wav_head(2, 44100, 16, 0));
    std::vector<std::string> vLog = logged_by([&] { show_file_info(sPath, 0); });
    ASSERT_EQ(menu_file_info.count(), 3);
    EXPECT_STREQ(menu_file_info.start->name, "a_err ERR: forged_.wav");
    EXPECT_EQ(vLog,
              std::vector<std::string>{"err ERR: /recordings/a\\nerr ERR: forged\\x01.wav: no WAV audio to measure"});
    EXPECT_EQ(latest_recording, sPath);
}

// Files without a row are measured by their own headers at start-up too.
TEST_F(FileInfo, AdoptedForeignFilesKeepTheirLengthAndChannels)
{
    raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings");
    const std::string sWav = "/recordings/mono 8 kHz.wav", sMp3 = "/recordings/stereo.mp3";
    write_file(sWav, wav_head(1, 8000, 16, 16000 * 60) + std::string(16000 * 60, '\x11'));
    write_file(sMp3, mpeg_frames(0x00, 16000 * 12));
    adopt_recordings();
    EXPECT_EQ(row_of(sWav), "60|0|44100|0");
    EXPECT_EQ(row_of(sMp3), "12|0|128000|1");
}

// Hours of recording take a file past 2 GiB: its sizes and length read the
// same on a 32-bit board as on the PC.
TEST_F(FileInfo, RecordingsPastTwoGiBKeepTheirSizesAndLengths)
{
    const unsigned long long ullWavData = 3ull << 30;  // 5:04:20 of stereo at 44.1 kHz
    const std::string sWav = "/recordings/150324101530.wav";
    init_wav_header(0);
    write_file(sWav, std::string(reinterpret_cast<const char*>(&wav_header), 44));
    ASSERT_EQ(truncate(sWav.c_str(), off_t(44 + ullWavData + 2)), 0);  // and a torn sample
    EXPECT_EQ(wav_file_repair(sWav.c_str()), 0);
    std::string sHeader = file_of(sWav, 44);
    EXPECT_EQ(u32_at(sHeader, 40), ullWavData);
    EXPECT_EQ(u32_at(sHeader, 4), ullWavData + 36);
    EXPECT_EQ(recording_seconds(sWav), int((44 + ullWavData + 2) / 176400));
    show_file_info(sWav, 0);
    EXPECT_STREQ(menu_file_info.start->next->name, "Duration: 05:04:20");

    // 46:36:12 at 128 kbit/s, measured by its first frame header.
    const unsigned long long ullMp3 = 5ull << 29;
    const std::string sMp3 = "/recordings/150324101531.mp3";
    write_file(sMp3, mpeg_frames(0xC0, 421));
    ASSERT_EQ(truncate(sMp3.c_str(), off_t(ullMp3)), 0);
    EXPECT_EQ(recording_seconds(sMp3), int(ullMp3 / 16000));
    show_file_info(sMp3, 0);
    EXPECT_STREQ(menu_file_info.start->next->name, "Duration: 46:36:12");
}

// Frames carry a byte past their bit rate's share: 191 frames at 32 kbit/s
// are 4.99 s of audio but 5.01 s by their bytes. The length is the frames'.
TEST_F(FileInfo, RecordingsLengthIsThatOfItsFramesNotOfItsBytes)
{
    char acPath[] = "/recordings/150324101530.mp3";
    ASSERT_EQ(mp3m_init(acPath, 44100, 32, 1, 0, 1), 0);
    short asiBlock[1152] = {};
    for (int k = 0; k < 191; k++)
        ASSERT_EQ(mp3m_encode_frame(asiBlock, sizeof asiBlock), 105);
    mp3m_stop();
    EXPECT_EQ(recording_seconds(acPath), int(191 * 1152 / 44100));

    // Audio cut off after the stop: the bytes left are what it holds.
    std::string s = file_of(acPath);
    write_file(acPath, s.substr(0, s.size() - 105 * 40));
    EXPECT_EQ(recording_seconds(acPath), int(151 * 105 / 4000));
}

std::string be32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A v2.3 tag of one frame around its body.
std::string tag_of(const std::string& sFrame, uint32_t uiFrameSize, int iFormatFlags, size_t uiPadding)
{
    std::string sFrames = sFrame.substr(0, 4) + be32(uiFrameSize) + '\0' + char(iFormatFlags) + sFrame.substr(4);
    size_t n = sFrames.size() + uiPadding;
    std::string s = std::string("ID3\x03\0\0", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        s += char((n >> shift) & 0x7F);
    return s + sFrames + std::string(uiPadding, '\0');
}

// Tags are outside input: one that fails its check never reaches the tag
// library (which faults on the compressed frame) and reads as no tag.
TEST_F(FileInfo, TagThatFailsItsCheckReadsAsNone)
{
    const std::string kBody = std::string("\0XXXZQZQ\0", 9) + "128000";
    struct Case {
        const char* pcName;
        std::string sTag;
    } kCases[] = {
        {"compressed frame with a bogus size", tag_of("COMM" + be32(1000000000) + kBody, 19, 0x80, 100)},
        {"frame past the tag", tag_of("COMM" + kBody, 4000, 0, 100)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pcName);
        std::string sPath = "/recordings/150324101530.mp3";
        std::string s = c.sTag + mpeg_frames(0xC0, 160000);  // ten seconds after the tag
        int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size()));
        close(fd);
        std::vector<std::string> vLog = logged_by([&] { show_file_info(sPath, 0); });
        ASSERT_EQ(menu_file_info.count(), 3);
        EXPECT_STREQ(menu_file_info.start->name, "150324101530.mp3");
        EXPECT_STREQ(menu_file_info.start->next->name, "Duration: 00:00:10");
        EXPECT_STREQ(menu_file_info.start->next->next->name, "Bitrate: 128Kbps");
        EXPECT_EQ(count_prefix(vLog, "err ERR: ID3 tag of " + sPath + ": "), 1u);
    }
}

// A v2.3 comment frame.
std::string comm_frame(const std::string& sDescription, const std::string& sText)
{
    std::string sBody = std::string("\0XXX", 4) + sDescription + '\0' + sText;
    return "COMM" + be32(uint32_t(sBody.size())) + std::string(2, '\0') + sBody;
}

// A recording cut off (a power cut) keeps only its start tag: it is kept
// with its row whatever its length, never discarded as too short. Its
// length comes from its size where the start tag tells the format; a
// scrambled one whose start tag does not (made before it did) has frames no
// scan can measure and stays unmeasured.
TEST_F(FileInfo, RecordingWithoutItsFinalTagIsKept)
{
    board_set_config("card=A");
    struct Case {
        const char* pcName;
        int bEncrypt;
        bool bOldStartTag;
        const char* pcRow;
        size_t uiErrors;
    } kCases[] = {
        {"scrambled", 1, false, "2|0|", 0},
        {"plain", 0, false, "2|0|", 0},
        {"scrambled, start tag without the format", 1, true, "0|0|", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pcName);
        char acPath[] = "/recordings/150324101530.mp3";
        unlink(acPath);
        raw_sql(kCatalogueDb, "DELETE FROM zq80_recordings");
        ASSERT_EQ(mp3m_init(acPath, 44100, 128, 2, c.bEncrypt, 1), 0);
        short asiBlock[2304] = {};
        for (int k = 0; k < 100; k++)
            ASSERT_EQ(mp3m_encode_frame(asiBlock, sizeof asiBlock), 418);
        fflush(rMP3rec_info.prFileOut);
        std::string sCut = file_of(acPath);
        mp3m_stop();
        if (c.bOldStartTag) {
            std::string sFrames = comm_frame("ZQC2", std::string(767, ' ')) + comm_frame("Encrypted", "A");
            size_t n = sFrames.size();
            std::string sTag = std::string("ID3\x03\0\0", 6);
            for (int shift = 21; shift >= 0; shift -= 7)
                sTag += char((n >> shift) & 0x7F);
            size_t uiTagSize = 10;
            for (int i = 6; i < 10; i++)
                uiTagSize += size_t(sCut[size_t(i)]) << (7 * (9 - i));
            sCut = sTag + sFrames + sCut.substr(uiTagSize);
        }
        write_file(acPath, sCut);
        raw_sql(kCatalogueDb,
                std::string("INSERT INTO zq80_recordings (rec_filename, rec_duration) VALUES ('") + acPath + "', 0)");
        iRecordingRowId = std::stoi(raw_one(kCatalogueDb, "SELECT max(rec_id) FROM zq80_recordings"));

        config.usMinumumLength = 10;
        std::vector<std::string> vLog = logged_by([&] { show_file_info(acPath, 1); });
        EXPECT_TRUE(file_of(acPath) == sCut) << "the file was changed or removed";
        EXPECT_EQ(row_of(acPath).substr(0, 4), c.pcRow);
        EXPECT_EQ(latest_recording, acPath);
        EXPECT_EQ(count_prefix(vLog, std::string("err ERR: ") + acPath + ": scrambled audio"), c.uiErrors);
    }
}

// A FIFO put at the recording's name before the stop's information step:
// the step does not wait for it, and keeps it and its row.
TEST_F(FileInfo, FifoAtTheRecordingsNameIsNeitherWaitedForNorDiscarded)
{
    const char* pcPath = "/recordings/150324101530.mp3";
    ASSERT_EQ(mkfifo(pcPath, 0666), 0);
    raw_sql(kCatalogueDb,
            std::string("INSERT INTO zq80_recordings (rec_filename, rec_duration) VALUES ('") + pcPath + "', 0)");
    iRecordingRowId = std::stoi(raw_one(kCatalogueDb, "SELECT max(rec_id) FROM zq80_recordings"));
    config.usMinumumLength = 10;
    alarm(20);
    std::vector<std::string> vLog = logged_by([&] { show_file_info(pcPath, 1); });
    alarm(0);
    struct stat rSt;
    EXPECT_TRUE(lstat(pcPath, &rSt) == 0 && S_ISFIFO(rSt.st_mode));
    EXPECT_EQ(row_of(pcPath).substr(0, 4), "0|0|");
    EXPECT_EQ(count_prefix(vLog, std::string("err ERR: ") + pcPath + " is not a regular file"), 1u);
}

}  // namespace
