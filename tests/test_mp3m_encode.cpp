/*
 * Drives the recorder end to end. mp3m_init opens the file and writes a start tag,
 * mp3m_encode_frame turns each 1152-sample block into one fixed-size MPEG-1 Layer II frame, and
 * mp3m_stop writes the final tag over the start one. Each file is then read back byte by byte:
 * tag_frames walks the ID3v2.3 frames, frame headers are checked one by one, and decode plus
 * tone_of check that the tone survives. The tests share state through the globals rMP3rec_info and
 * rCryptoCardInfo and through the board configuration, which chooses the card that a scrambled
 * recording needs.
 */
#include <gtest/gtest.h>

#include <mad.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio_check.h"
#include "board_fixture.h"
#include "cryptocard.h"
#include "mp3m_encode.h"

namespace {

// One recorder mode: its mode number, bitrate in kbit/s, channel count, and the length in bytes
// every encoded frame must have.
struct Mode {
    int iMode, iKbps, iChannels, iFrameSize;
};
// Modes 1 to 4 are mono and 5 to 9 are stereo. Each frame length is 144 × bitrate / 44100, rounded
// down, plus one padding byte; for example 144 × 128000 / 44100 = 417.96, so 417 + 1 = 418.
const Mode kModes[] = {{1, 192, 1, 627}, {2, 128, 1, 418}, {3, 96, 1, 314}, {4, 64, 1, 209}, {5, 320, 2, 1045},
                       {6, 192, 2, 627}, {7, 128, 2, 418}, {8, 96, 2, 314}, {9, 64, 2, 209}};
const double kFreq[2] = {1000.0, 1500.0};  // left, right: a swap would show
// A quarter of full scale keeps the tone well below clipping, so the decoded level can be checked
// against 20·log10(A/√2).
const double kAmplitude = 0.25 * 32767;

// A tone generator that hands out whole capture blocks.
struct Tone {
    int iChannels;
    // Kept across calls, so consecutive blocks continue the sine without a phase jump.
    long lSample = 0;
    // One block holds 1152 samples per channel, interleaved, which is exactly one Layer II frame
    // of input.
    std::vector<short> block()
    {
        std::vector<short> v(1152 * iChannels);
        for (int i = 0; i < 1152; i++, lSample++)
            for (int c = 0; c < iChannels; c++)
                v[i * iChannels + c] = short(lrint(kAmplitude * sin(2 * M_PI * kFreq[c] * lSample / 44100.0)));
        return v;
    }
};

// Returns the byte offset of the first audio frame, and fails the test when the file does not
// start with an ID3 tag.
size_t audio_offset(const std::string& file)
{
    EXPECT_EQ(file.compare(0, 3, "ID3"), 0);
    return id3_size(file);
}

// sDesc and sText come from comment and text frames; any other frame keeps its body raw in data.
struct Frame {
    std::string sID, sDesc, sText;
    std::vector<unsigned char> data;
};

// The tag's frames in file order, read from the bytes as a reader walks them.
std::vector<Frame> tag_frames(const std::string& path)
{
    std::string file = slurp(path);
    std::vector<Frame> out;
    if (file.compare(0, 3, "ID3") != 0)
        return out;
    EXPECT_EQ(file[3], 3);  // version 2.3.0
    EXPECT_EQ(file[5], 0);  // no unsynchronisation or extended header
    // Frames start right after the 10-byte tag header and end where the audio begins.
    size_t end = audio_offset(file), pos = 10;
    // Frame sizes in ID3v2.3 are plain 32-bit big-endian numbers, unlike the tag size in the
    // header.
    auto be32 = [&](size_t at) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data()) + at;
        return size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
    };
    // A zero byte where a frame ID would start marks the padding after the last frame.
    while (pos + 10 <= end && file[pos] != 0) {
        Frame r;
        r.sID = file.substr(pos, 4);
        size_t len = be32(pos + 4);
        std::string body = file.substr(pos + 10, len);
        pos += 10 + len;
        // A comment frame holds an encoding byte, a 3-byte language, a description ending in a
        // zero, and then the text.
        if (r.sID == "COMM") {
            EXPECT_EQ(body[0], 0);  // ISO-8859-1
            EXPECT_EQ(body.substr(1, 3), "XXX");
            size_t z = body.find('\0', 4);
            r.sDesc = body.substr(4, z - 4);
            r.sText = body.substr(z + 1);
        } else if (r.sID[0] == 'T') {
            EXPECT_EQ(body[0], 0);
            r.sText = body.substr(1);
        } else {
            r.data.assign(body.begin(), body.end());
        }
        // Readers take a text up to its terminating zero.
        r.sText = r.sText.substr(0, r.sText.find('\0'));
        out.push_back(r);
    }
    return out;
}

// Joins the frame IDs, with "/description" added for described comments, into one string, so order
// and count are checked in a single comparison.
std::string frame_list(const std::vector<Frame>& frames)
{
    std::string s;
    for (auto& f : frames)
        s += f.sID + (f.sDesc.empty() ? "" : "/" + f.sDesc) + " ";
    return s;
}

// Returns the first frame with this ID and description, or null if there is none. The empty
// default matches only frames without a description, such as the plain COMM.
const Frame* find(const std::vector<Frame>& frames, const std::string& id, const std::string& desc = "")
{
    for (auto& f : frames)
        if (f.sID == id && f.sDesc == desc)
            return &f;
    return nullptr;
}

class Mp3Encoder : public ::testing::Test {
protected:
    // A writable array because mp3m_init takes a non-const path.
    char acPath[64] = "/recordings/010203040506.mp3";
    // Runs even after a failed assertion, so no recording or card handle is carried into the next
    // test.
    void TearDown() override
    {
        mp3m_stop();
        cc_close();
    }
    // Records n frames of the tone; a callback may act before each frame (1-based).
    template <class F>
    std::vector<int> record(const Mode& m, int n, int bEncrypt, F before)
    {
        // The last argument comes back as the COMM/PRESET text: "2" here, and "1" where tests pass
        // 1.
        EXPECT_EQ(mp3m_init(acPath, 44100, m.iKbps, m.iChannels, bEncrypt, 2), 0);
        Tone tone{m.iChannels};
        std::vector<int> results;
        for (int k = 1; k <= n; k++) {
            before(k);
            auto blk = tone.block();
            // The length is given in bytes, two per sample.
            results.push_back(mp3m_encode_frame(blk.data(), int(blk.size() * 2)));
        }
        return results;
    }
    std::vector<int> record(const Mode& m, int n, int bEncrypt = 0)
    {
        return record(m, n, bEncrypt, [](int) {});
    }
};

TEST_F(Mp3Encoder, EveryModeGivesFixedFramesTagAndMarksAndDecodesToTheTone)
{
    for (const Mode& m : kModes) {
        SCOPED_TRACE("mode " + std::to_string(m.iMode));
        const int n = 120;
        // Marks come at frames 1, 10 and 50; the second mark takes a running number instead of its
        // key.
        auto results = record(m, n, 0, [](int k) {
            if (k == 1)
                mp3m_keypressed('5');
            if (k == 10) {
                mp3m_keypressed('7');
                mp3m_markinc();  // replaces the '7'
            }
            if (k == 50)
                mp3m_keypressed('P');
        });
        ASSERT_EQ(rMP3rec_info.iFrameSize, m.iFrameSize);
        for (int r : results)
            ASSERT_EQ(r, m.iFrameSize);
        EXPECT_EQ(mp3m_stop(), 0);
        EXPECT_EQ(rMP3rec_info.iNrMarks, 3);
        // Once the recording has stopped, neither a key nor a mark is taken.
        EXPECT_EQ(mp3m_keypressed('1'), 0);
        EXPECT_EQ(mp3m_markinc(), 0);

        std::string file = slurp(acPath);
        size_t off = audio_offset(file);
        // The file is the tag followed by exactly n frames, with nothing between them or after
        // them.
        ASSERT_EQ(file.size(), off + size_t(n) * m.iFrameSize);
        std::string audio = file.substr(off);
        for (int k = 0; k < n; k++) {
            const unsigned char* h = reinterpret_cast<const unsigned char*>(audio.data()) + size_t(k) * m.iFrameSize;
            ASSERT_EQ(h[0], 0xFF) << k;
            ASSERT_EQ(h[1], 0xFD) << k;  // MPEG-1 Layer II, no checksum
            // The header tells the fixed length, so that decoders keep their sync.
            ASSERT_EQ(144 * m.iKbps * 1000 / 44100 + ((h[2] >> 1) & 1), m.iFrameSize) << k;
        }

        auto frames = tag_frames(acPath);
        // The final tag drops the start tag's reserved COMM/ZQC2 and adds TLEN before FRAMESIZE,
        // then one ETCO and BPOS pair per mark.
        EXPECT_EQ(frame_list(frames),
                  "TIT2 TPE1 TCON COMM TYER TDAT TIME COMM/PRESET COMM/ZQZQ COMM/ZQC TLEN COMM/FRAMESIZE "
                  "ETCO COMM/BPOS0 ETCO COMM/BPOS1 ETCO COMM/BPOS2 ");
        auto text = [&](const char* id, const char* desc = "") {
            const Frame* f = find(frames, id, desc);
            return f ? f->sText : std::string("<none>");
        };
        EXPECT_EQ(text("TIT2"), "A recording");
        EXPECT_EQ(text("TPE1"), "QuillmarshScribe");
        EXPECT_EQ(text("TCON"), "Speech");
        EXPECT_EQ(text("COMM"), "Recording made by QuillmarshScribe");
        EXPECT_EQ(text("COMM", "PRESET"), "2");
        EXPECT_EQ(text("COMM", "ZQZQ"), std::to_string(m.iKbps * 1000));
        EXPECT_EQ(text("COMM", "ZQC"), std::to_string(m.iChannels));
        EXPECT_EQ(text("COMM", "FRAMESIZE"), std::to_string(m.iFrameSize));
        EXPECT_EQ(text("COMM", "ZQC2"), "<none>");
        EXPECT_EQ(text("COMM", "Encrypted"), "<none>");
        std::vector<std::vector<unsigned char>> etco;
        for (auto& f : frames)
            if (f.sID == "ETCO")
                etco.push_back(f.data);
        using V = std::vector<unsigned char>;
        // Each ETCO body is a format byte 1, the event 0xE0, and the 32-bit big-endian number of
        // the frame encoded right after the mark.
        EXPECT_EQ(etco, (std::vector<V>{{1, 0xE0, 0, 0, 0, 1}, {1, 0xE0, 0, 0, 0, 10}, {1, 0xE0, 0, 0, 0, 50}}));
        EXPECT_EQ(text("COMM", "BPOS0"), "53");  // '5'
        EXPECT_EQ(text("COMM", "BPOS1"), "1");   // the first running number
        EXPECT_EQ(text("COMM", "BPOS2"), "80");  // 'P'

        int iFrames = 0;
        auto pcm = decode(audio, &iFrames);
        EXPECT_EQ(iFrames, n);
        for (int c = 0; c < m.iChannels; c++) {
            SCOPED_TRACE("channel " + std::to_string(c));
            ASSERT_EQ(pcm[c].size(), size_t(n) * 1152);
            double dFreq, dDb;
            tone_of(pcm[c], &dFreq, &dDb);
            EXPECT_NEAR(dFreq, kFreq[c], kFreq[c] * 0.005);
            // With A = 8191.75, the RMS level is 20·log10(8191.75 / 1.4142) ≈ 75.3 dB, checked to
            // within 1 dB. The frequency must be within 0.5 %, which is 5 Hz at 1 kHz.
            EXPECT_NEAR(dDb, 20 * log10(kAmplitude / sqrt(2.0)), 1.0);
        }
        // Removed so the next mode starts on a fresh path.
        unlink(acPath);
    }
}

TEST_F(Mp3Encoder, StartTagDatesTheStartAndReservesRoomForTheFinalTag)
{
    struct timeval tv = {1266576696, 0};  // a fixed local time, 19 Feb 2010
    ASSERT_EQ(settimeofday(&tv, nullptr), 0);
    // Stereo at 128 kbit/s with preset 1; the tag is checked before any frame is encoded.
    ASSERT_EQ(mp3m_init(acPath, 44100, 128, 2, 0, 1), 0);
    auto frames = tag_frames(acPath);
    // The format too, for a recording that keeps only this tag.
    EXPECT_EQ(frame_list(frames),
              "TIT2 TPE1 TCON COMM TYER TDAT TIME COMM/ZQC2 COMM/PRESET COMM/ZQZQ COMM/ZQC COMM/FRAMESIZE ");
    EXPECT_EQ(find(frames, "COMM", "ZQZQ")->sText, "128000");
    EXPECT_EQ(find(frames, "COMM", "ZQC")->sText, "2");
    EXPECT_EQ(find(frames, "COMM", "FRAMESIZE")->sText, "418");
    // The expected texts use the same local time zone the recorder sees: the year, then day and
    // month, then hour and minute.
    struct tm t;
    time_t now = tv.tv_sec;
    localtime_r(&now, &t);
    char acExpect[3][8];
    strftime(acExpect[0], 8, "%Y", &t);
    strftime(acExpect[1], 8, "%d%m", &t);
    strftime(acExpect[2], 8, "%H%M", &t);
    EXPECT_EQ(find(frames, "TYER")->sText, acExpect[0]);
    EXPECT_EQ(find(frames, "TDAT")->sText, acExpect[1]);
    EXPECT_EQ(find(frames, "TIME")->sText, acExpect[2]);
    // 767 spaces of placeholder text keep room in the start tag for the marks of the final tag.
    EXPECT_EQ(find(frames, "COMM", "ZQC2")->sText, std::string(767, ' '));
    EXPECT_EQ(find(frames, "COMM", "PRESET")->sText, "1");
    size_t off = audio_offset(slurp(acPath));

    Tone tone{2};
    for (int k = 0; k < 5; k++) {
        auto blk = tone.block();
        mp3m_encode_frame(blk.data(), int(blk.size() * 2));
    }
    mp3m_stop();
    // With a few marks the final tag fits where the first one was.
    EXPECT_EQ(audio_offset(slurp(acPath)), off);
}

// The length is that of the audio in the file: neither a pause, nor a clock
// step, nor a frame lost to the card adds to it.
TEST_F(Mp3Encoder, LengthIsTheAudioTheFileHolds)
{
    struct Case {
        const char* pcName;
        int iFrames;     // encoded
        int iWritten;    // in the file
        long lStep;      // clock step while recording, seconds
        int iPauseMs;    // no frames meanwhile
        bool bPullCard;  // before the second group
    };
    // The cases are a 2.1 s pause, a clock set an hour back, a clock set a year ahead, and the
    // card pulled at frame 2 of a scrambled recording, which keeps only the first group of 32
    // frames.
    for (const Case& c :
         {Case{"pause", 40, 40, 0, 2100, false}, Case{"clock back", 40, 40, -3600, 0, false},
          Case{"clock ahead", 40, 40, 86400L * 365, 0, false}, Case{"card pulled", 33, 32, 0, 0, true}}) {
        SCOPED_TRACE(c.pcName);
        board_set_config("card=A");
        const Mode m = kModes[3];
        // Scrambling is on only in the card case, because bPullCard doubles as bEncrypt.
        record(m, c.iFrames, c.bPullCard, [&](int k) {
            if (k == 2 && c.bPullCard)
                board_set_config("card=none");
            // The pause or clock step happens once, before frame iFrames / 2, in the middle of the
            // recording.
            if (k != c.iFrames / 2)
                return;
            if (c.lStep)
                set_wall_ms(wall_ms() + c.lStep * 1000);
            usleep(c.iPauseMs * 1000);
        });
        mp3m_stop();
        std::string file = slurp(acPath);
        ASSERT_EQ(file.size() - audio_offset(file), size_t(c.iWritten) * m.iFrameSize);
        auto frames = tag_frames(acPath);
        const Frame* f = find(frames, "TLEN");
        ASSERT_NE(f, nullptr);
        // TLEN is the number of frames in the file times 1152 samples at 44.1 kHz, in milliseconds
        // and truncated: 40 frames give 46080000 / 44100 = 1044, and 32 frames give 835.
        EXPECT_EQ(f->sText, std::to_string(c.iWritten * 1152 * 1000 / 44100));
        unlink(acPath);
    }
}

// The start tag has room for the final tag of the most marks a recording
// carries: the audio never moves and no copy of the file is ever made.
TEST_F(Mp3Encoder, FinalTagWithManyMarksReplacesTheStartTagInPlace)
{
    // 60 marks fit, while MP3_MARKS_MAX + 5 overflows by five.
    for (int iMarks : {60, MP3_MARKS_MAX + 5}) {
        SCOPED_TRACE(iMarks);
        const Mode m = kModes[4];
        record(m, iMarks, 0, [](int) { mp3m_markinc(); });
        // Flushed so the snapshot holds all audio written so far before the stop rewrites the tag.
        fflush(rMP3rec_info.prFileOut);
        std::string before = slurp(acPath);
        size_t off = audio_offset(before);
        mp3m_stop();
        std::string after = slurp(acPath);
        // Same size, same audio offset and identical audio bytes, so only the tag region changed.
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(audio_offset(after), off);
        EXPECT_TRUE(after.compare(off, std::string::npos, before, off, std::string::npos) == 0);

        int iKept = std::min(iMarks, MP3_MARKS_MAX);
        EXPECT_EQ(rMP3rec_info.iNrMarks, iKept);
        auto frames = tag_frames(acPath);
        ASSERT_NE(find(frames, "COMM", "FRAMESIZE"), nullptr);
        int k = 0;
        for (size_t i = 0; i < frames.size(); i++) {
            if (frames[i].sID != "ETCO")
                continue;
            ASSERT_LT(i + 1, frames.size());
            EXPECT_EQ(frames[i + 1].sDesc, "BPOS" + std::to_string(k));
            // BPOS texts count 1, 2, 3 and so on, wrapping at 256. Each ETCO's low 16 bits name
            // frame k + 1, since a mark is set before every frame.
            EXPECT_EQ(frames[i + 1].sText, std::to_string((k + 1) & 0xFF));
            EXPECT_EQ(frames[i].data[4] << 8 | frames[i].data[5], k + 1);
            k++;
        }
        EXPECT_EQ(k, iKept);
        // However many marks are dropped, the overflow is logged only once.
        int iLogged = 0;
        for (auto& line : board_lines("syslog"))
            iLogged += line.find("no room for more") != std::string::npos;
        EXPECT_EQ(iLogged, iMarks > MP3_MARKS_MAX ? 1 : 0);
        unlink(acPath);
    }
}

// Another file at the recording's name is never written: the start creates
// the file without following a link, and the stop writes the final tag
// through the file it opened, wherever its name has gone meanwhile.
TEST_F(Mp3Encoder, LinksAtTheRecordingsNameAreNotFollowed)
{
    const std::string kOther = "/recordings/other.mp3";
    {
        // The inner scope closes the stream, so its text is on disk before the links are made.
        std::ofstream(kOther) << "another recording";
    }
    // A link to an existing file and a link to nothing must both be refused.
    for (const char* pcTarget : {"/recordings/other.mp3", "/recordings/gone"}) {
        SCOPED_TRACE(pcTarget);
        ASSERT_EQ(symlink(pcTarget, acPath), 0);
        // The start fails with 1 instead of writing through the link.
        EXPECT_EQ(mp3m_init(acPath, 44100, 64, 1, 0, 1), 1);
        char acTarget[64] = "";
        EXPECT_GT(readlink(acPath, acTarget, sizeof acTarget - 1), 0);
        EXPECT_STREQ(acTarget, pcTarget);
        struct stat st;
        // The dangling link's target must not have been created.
        EXPECT_NE(stat("/recordings/gone", &st), 0);
        unlink(acPath);
    }
    EXPECT_EQ(slurp(kOther), "another recording");

    // A link planted while recording, the recording moved away.
    record(kModes[3], 5);
    ASSERT_EQ(rename(acPath, "/recordings/moved.mp3"), 0);
    // The stop must still finish the moved file and leave the planted link's target alone.
    ASSERT_EQ(symlink(kOther.c_str(), acPath), 0);
    mp3m_stop();
    EXPECT_EQ(slurp(kOther), "another recording");
    EXPECT_NE(find(tag_frames("/recordings/moved.mp3"), "COMM", "FRAMESIZE"), nullptr);
}

TEST_F(Mp3Encoder, SizeLimitEndsTheFileAtTheComputedFrame)
{
    struct Case {
        int iKbps, iFrameSize;
        unsigned long uilFirstOver;  // the frame at which the file is full
        unsigned long long ullLimit;
    };
    for (const Case& c :
         {Case{128, 418, 5137364, MP3_SIZE_LIMIT}, Case{64, 209, 10274728, MP3_SIZE_LIMIT},
          Case{320, 1045, 2054946, MP3_SIZE_LIMIT}, Case{128, 418, 11, 10 * 418}, Case{64, 209, 6, 5 * 209 + 208}}) {
        SCOPED_TRACE(c.uilFirstOver);
        ASSERT_EQ(mp3m_init(acPath, 44100, c.iKbps, 2, 0, 1), 0);
        // Every start sets MP3_SIZE_LIMIT; the test then overrides it with the case's limit.
        EXPECT_EQ(rMP3rec_info.ullSizeLimit, MP3_SIZE_LIMIT);
        rMP3rec_info.ullSizeLimit = c.ullLimit;
        // Jump close to the limit: the frame counter is all the check looks at.
        unsigned long uilStart = c.uilFirstOver > 4 ? c.uilFirstOver - 4 : 0;
        rMP3rec_info.uilFrameNumber = uilStart;
        Tone tone{2};
        for (unsigned long k = uilStart + 1; k <= c.uilFirstOver; k++) {
            auto blk = tone.block();
            // Every frame up to the limit returns its size, and the one that passes the limit
            // returns -2.
            EXPECT_EQ(mp3m_encode_frame(blk.data(), int(blk.size() * 2)), k == c.uilFirstOver ? -2 : c.iFrameSize) << k;
        }
        mp3m_stop();
        // The frame that reached the limit is in the file.
        std::string file = slurp(acPath);
        EXPECT_EQ(file.size() - audio_offset(file), size_t(c.uilFirstOver - uilStart) * c.iFrameSize);
        unlink(acPath);
    }
}

TEST_F(Mp3Encoder, FailedStartLeavesNothingBehind)
{
    struct Case {
        const char* pcCard;
        const char* pcPath;
        int iKbps, iChannels, bEncrypt;
    };
    // A missing card reader, no card, an unsupported bitrate, three channels, and a folder that
    // does not exist must each make the start fail.
    for (const Case& c :
         {Case{"no-reader", acPath, 128, 2, 1}, Case{"none", acPath, 128, 2, 1}, Case{"A", acPath, 100, 2, 1},
          Case{"A", acPath, 128, 3, 0}, Case{"A", "/no/such/folder/x.mp3", 128, 2, 1}}) {
        SCOPED_TRACE(std::string(c.pcCard) + " " + c.pcPath + " " + std::to_string(c.iKbps));
        board_set_config(std::string("card=") + c.pcCard);
        EXPECT_EQ(mp3m_init(const_cast<char*>(c.pcPath), 44100, c.iKbps, c.iChannels, c.bEncrypt, 1), 1);
        // A failed start leaves no encoder context, no open file and no open card.
        EXPECT_EQ(rMP3rec_info.prContext, nullptr);
        EXPECT_EQ(rMP3rec_info.prFileOut, nullptr);
        EXPECT_EQ(rCryptoCardInfo.cc_fd, -1);
        struct stat st;
        EXPECT_NE(stat(c.pcPath, &st), 0);
        EXPECT_EQ(mp3m_keypressed('1'), 0);
        // 2304 shorts is one stereo block of silence, and sizeof passes its 4608 bytes.
        short asiBlock[2304] = {};
        // With no recording started, the encoder refuses the block with -1.
        EXPECT_EQ(mp3m_encode_frame(asiBlock, sizeof asiBlock), -1);
    }
}

TEST_F(Mp3Encoder, ScrambledFramesNeedTheirCard)
{
    const Mode m = kModes[6];
    const int n = 70;
    // An unscrambled reference of the same tone. Each record call builds a new Tone starting at
    // sample 0, so both recordings encode identical input.
    record(m, n);
    mp3m_stop();
    std::string plainFile = slurp(acPath);
    std::string plain = plainFile.substr(audio_offset(plainFile));
    unlink(acPath);

    board_set_config("card=A");
    // The number the card reports, which the scrambled file must carry.
    char acNumber[12] = "";
    cc_init("/dev/cryptocard");
    ASSERT_EQ(cc_cardnumber(acNumber, sizeof acNumber), 1);
    cc_close();
    for (int r : record(m, n, 1))
        EXPECT_EQ(r, m.iFrameSize);
    mp3m_stop();
    // The stop closes the card that the recording opened.
    EXPECT_EQ(rCryptoCardInfo.cc_fd, -1);
    std::string file = slurp(acPath);
    std::string scrambled = file.substr(audio_offset(file));
    ASSERT_EQ(scrambled.size(), plain.size());
    auto frames = tag_frames(acPath);
    ASSERT_NE(find(frames, "COMM", "Encrypted"), nullptr);
    EXPECT_EQ(find(frames, "COMM", "Encrypted")->sText, acNumber);

    // Decodes each frame with index k % 32, its place within a group of 32. cc_decode handles
    // whole 8-byte blocks only (418 / 8 × 8 = 416 bytes), so the last 2 bytes of each frame must
    // already match the plain file.
    auto unscramble = [&](const char* pcCard) {
        board_set_config(std::string("card=") + pcCard);
        EXPECT_EQ(cc_init("/dev/cryptocard"), 0);
        std::string out = scrambled;
        for (int k = 0; k < n; k++) {
            char* p = &out[size_t(k) * m.iFrameSize];
            EXPECT_EQ(cc_decode(p, m.iFrameSize, k % 32), m.iFrameSize / 8 * 8);
        }
        cc_close();
        return out;
    };
    for (int k = 0; k < n; k++)
        EXPECT_NE(scrambled.substr(size_t(k) * m.iFrameSize, m.iFrameSize),
                  plain.substr(size_t(k) * m.iFrameSize, m.iFrameSize))
            << k;
    // Only the card that made the recording restores the plain frames; another card garbles every
    // one.
    EXPECT_TRUE(unscramble("A") == plain);
    std::string wrong = unscramble("B");
    for (int k = 0; k < n; k++)
        EXPECT_NE(wrong.substr(size_t(k) * m.iFrameSize, m.iFrameSize),
                  plain.substr(size_t(k) * m.iFrameSize, m.iFrameSize))
            << k;
}

TEST_F(Mp3Encoder, PulledCardEndsTheRecordingAtTheNextGroup)
{
    board_set_config("card=A");
    const Mode m = kModes[8];
    // Pulling the card at frame 3 still lets the current group of 32 frames finish, and frame 33
    // fails with -1.
    auto results = record(m, 33, 1, [](int k) {
        if (k == 3)
            board_set_config("card=none");
    });
    for (int k = 1; k <= 32; k++)
        EXPECT_EQ(results[k - 1], m.iFrameSize) << k;
    EXPECT_EQ(results[32], -1);
    // Flushed so the file read below holds every frame written.
    fflush(rMP3rec_info.prFileOut);
    std::string file = slurp(acPath);
    EXPECT_EQ(file.size() - audio_offset(file), size_t(32) * m.iFrameSize);
    bool bLogged = false;
    for (auto& line : board_lines("syslog"))
        bLogged |= line.rfind("err ERR: CC_REQ_", 0) == 0;
    EXPECT_TRUE(bLogged);
    // The stop still finishes the file.
    mp3m_stop();
    EXPECT_NE(find(tag_frames(acPath), "COMM", "FRAMESIZE"), nullptr);
}

TEST_F(Mp3Encoder, ShortBlockIsCompletedWithSilence)
{
    ASSERT_EQ(mp3m_init(acPath, 44100, 64, 1, 0, 2), 0);
    Tone tone{1};
    auto blk = tone.block();
    // 1000 bytes are 500 samples; the rest of the block is filled with silence and a full frame is
    // still written.
    EXPECT_EQ(mp3m_encode_frame(blk.data(), 1000), 209);
    EXPECT_EQ(mp3m_encode_frame(blk.data(), int(blk.size() * 2)), 209);
    // The byte count reaches 418, two frames of 209 bytes each.
    EXPECT_EQ(rMP3rec_info.uiByteIndex, 418u);
}

}  // namespace
