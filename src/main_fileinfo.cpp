// The file information step: the page of one file and, after a recording,
// the completion or discard of its catalogue row.
#include "fileinfo.h"

#include <libintl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <id3/misc_support.h>
#include <id3/tag.h>

#include "filelists.h"
#include "framebuffer.h"
#include "home.h"
#include "id3_check.h"
#include "keymap.h"
#include "linkedlist.h"
#include "log_report.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "mp3m_encode.h"
#include "paths.h"
#include "playmode.h"
#include "record.h"
#include "recycle.h"
#include "search.h"
#include "shared_file.h"
#include "sqlite.h"
#include "wav_play.h"
#include "write_cd.h"
#include "write_email.h"
#include "write_usb.h"

extern std::string latest_recording;

// Bit/s by bit-rate index: MPEG-1 Layers I, II, III; MPEG-2 Layer I; MPEG-2 Layers II and III.
static const int aiBitrates[5][15] = {
    {0, 32000, 64000, 96000, 128000, 160000, 192000, 224000, 256000, 288000, 320000, 352000, 384000, 416000, 448000},
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000, 384000},
    {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000},
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 176000, 192000, 224000, 256000},
    {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000},
};

typedef struct {
    long long llSize;  // file size in bytes; WAV recordings pass 2 GiB
    int iDuration;     // whole seconds
    int iBitrate;      // bit/s
    bool bStereo;
    bool bStandard;   // carries this device's own information
    bool bMeasured;   // a duration was found
    bool bCut;        // only the start tag of a recording: it was cut off (power cut)
    int iMarks;       // marks the final tag of a recording lists
    char acCard[12];  // card number of a scrambled recording
    std::string sDuration;
} tFileInfo;

static void set_seconds(tFileInfo& rInfo, int iSeconds)
{
    rInfo.iDuration = iSeconds;
    rInfo.bMeasured = true;
    char acLine[100];
    int d = iSeconds;
    snprintf(acLine, sizeof acLine, gettext("Duration: %02d:%02d:%02d"), d / 3600, (d % 3600) / 60, d % 60);
    rInfo.sDuration = acLine;
}

static void set_duration(tFileInfo& rInfo, long long llAudioBytes)
{
    // No bit rate, no length: the line stays empty.
    if (rInfo.iBitrate / 8 <= 0)
        return;
    set_seconds(rInfo, (int)(llAudioBytes / (rInfo.iBitrate / 8)));
}

static int comment_number(const ID3_Tag& rTag, const char* pcDescription, bool* pbFound)
{
    char* pc = ID3_GetComment(&rTag, pcDescription);
    *pbFound = pc != nullptr;
    int iValue = pc ? atoi(pc) : 0;
    ID3_FreeString(pc);
    return iValue;
}

// Samples a second by the header's index for MPEG-1; MPEG-2 halves them,
// MPEG-2.5 quarters them.
static const int aiSampleRates[3] = {44100, 48000, 32000};
#define MPEG_VERSION_1 3
#define MPEG_VERSION_2 2
#define MPEG_VERSION_RESERVED 1
#define MPEG_MODE_MONO 3
#define SCAN_BLOCK 4096

typedef struct {
    int iVersion;  // the version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int iLayer;    // 1 to 3
    int iRate;     // samples a second
    int iBitrate;  // bit/s
    int iLength;   // bytes of the frame, padding included
    bool bStereo;  // two channels: stereo, joint stereo or dual channel
} tFrameHeader;

// The four bytes of an MPEG audio frame header; false for bytes that are
// none: no sync, the reserved version, layer or sampling rate, or a bit
// rate that gives no frame length (free format, index 15).
static bool frame_header(const unsigned char* puc, tFrameHeader& rHeader)
{
    if (puc[0] != 0xFF || (puc[1] & 0xE0) != 0xE0)
        return false;
    int iVersion = (puc[1] >> 3) & 3;
    int iLayerBits = (puc[1] >> 1) & 3;
    int iIndex = puc[2] >> 4;
    int iRateIndex = (puc[2] >> 2) & 3;
    if (iVersion == MPEG_VERSION_RESERVED || iLayerBits == 0 || iIndex == 0 || iIndex == 15 || iRateIndex == 3)
        return false;
    bool bMpeg1 = iVersion == MPEG_VERSION_1;
    rHeader.iVersion = iVersion;
    rHeader.iLayer = 4 - iLayerBits;  // bits 3 Layer I, 2 Layer II, 1 Layer III
    int iRow = bMpeg1 ? rHeader.iLayer - 1 : (rHeader.iLayer == 1 ? 3 : 4);
    rHeader.iBitrate = aiBitrates[iRow][iIndex];
    rHeader.iRate = aiSampleRates[iRateIndex] >> (bMpeg1 ? 0 : iVersion == MPEG_VERSION_2 ? 1 : 2);
    int iPadding = (puc[2] >> 1) & 1;
    if (rHeader.iLayer == 1)
        rHeader.iLength = (12 * rHeader.iBitrate / rHeader.iRate + iPadding) * 4;
    else if (rHeader.iLayer == 3 && !bMpeg1)
        rHeader.iLength = 72 * rHeader.iBitrate / rHeader.iRate + iPadding;
    else
        rHeader.iLength = 144 * rHeader.iBitrate / rHeader.iRate + iPadding;
    rHeader.bStereo = (puc[3] >> 6) != MPEG_MODE_MONO;
    return true;
}

// A header is taken only where the next frame of its kind begins where its
// length says, or its frame ends the file: sync bits alone turn up in any
// bytes.
static bool next_frame_follows(int fd, long long llAt, const tFrameHeader& rFirst, long long llSize)
{
    long long llNext = llAt + rFirst.iLength;
    if (llNext == llSize)
        return true;
    unsigned char auc[4];
    tFrameHeader rNext;
    return pread(fd, auc, sizeof auc, (off_t)llNext) == (ssize_t)sizeof auc && frame_header(auc, rNext) &&
           rNext.iVersion == rFirst.iVersion && rNext.iLayer == rFirst.iLayer && rNext.iRate == rFirst.iRate;
}

// The first MPEG audio frame header after the tag gives the bit rate and
// the channels of other MPEG files (and of a recording that lost its final
// tag); the audio runs from there to the end of the file.
static void scan_frame_header(FILE* pF, long long llTagSize, tFileInfo& rInfo)
{
    int fd = fileno(pF);
    unsigned char auc[SCAN_BLOCK];
    for (long long llAt = llTagSize; llAt + 4 <= rInfo.llSize;) {
        ssize_t iGot = pread(fd, auc, sizeof auc, (off_t)llAt);
        if (iGot < 4)
            return;
        for (ssize_t i = 0; i + 4 <= iGot; i++) {
            tFrameHeader rHeader;
            if (!frame_header(auc + i, rHeader) || !next_frame_follows(fd, llAt + i, rHeader, rInfo.llSize))
                continue;
            rInfo.iBitrate = rHeader.iBitrate;
            rInfo.bStereo = rHeader.bStereo;
            set_duration(rInfo, rInfo.llSize - (llAt + i));
            return;
        }
        // The last three bytes may begin a header that the next block completes.
        llAt += iGot - 3;
    }
}

// Frames are padded past the bit rate's bytes, so the bytes overstate the
// length; the final tag's length (by frames) holds where the file still has
// the audio it counts.
static void use_tagged_length(const ID3_Tag& rTag, tFileInfo& rInfo)
{
    const ID3_Frame* prFrame = rTag.Find(ID3FID_SONGLEN);
    char* pcText = prFrame ? ID3_GetString(prFrame, ID3FN_TEXT) : nullptr;
    char* pcEnd = pcText;
    unsigned long long ullMs = pcText ? strtoull(pcText, &pcEnd, 10) : 0;
    bool bNumber = pcText && pcEnd != pcText && *pcEnd == '\0' && pcText[0] != '-';
    ID3_FreeString(pcText);
    if (bNumber && rInfo.bMeasured && ullMs / 1000 <= (unsigned long long)rInfo.iDuration)
        set_seconds(rInfo, (int)(ullMs / 1000));
}

// One event timing frame a mark.
static int tag_marks(const ID3_Tag& rTag)
{
    int iMarks = 0;
    ID3_Tag::ConstIterator* prIter = rTag.CreateIterator();
    for (const ID3_Frame* prFrame; (prFrame = prIter->GetNext()) != nullptr;)
        if (prFrame->GetID() == ID3FID_EVENTTIMING)
            iMarks++;
    // No virtual destructor: its memory goes back without one, as the player does.
    ::operator delete(static_cast<void*>(prIter));
    return iMarks;
}

// The tag is read from the open file, and only when it passed its check; the
// audio begins after the tag's size in its header (padding included).
static void read_compressed(FILE* pF, const std::string& sFile, tFileInfo& rInfo)
{
    ID3_Tag rTag;
    size_t uiTagSize = 0;
    bool bTag = id3_read_tag(fileno(pF), &rTag, &uiTagSize, sFile.c_str()) == 1;
    // The reserve comment is the start tag's only: the stop replaces that tag.
    char* pcReserve = bTag ? ID3_GetComment(&rTag, "ZQC2") : nullptr;
    rInfo.bCut = pcReserve != nullptr;
    ID3_FreeString(pcReserve);
    bool bBitrate = false;
    int iBitrate = bTag ? comment_number(rTag, "ZQZQ", &bBitrate) : 0;
    if (bTag && bBitrate) {
        rInfo.iBitrate = iBitrate;
        bool bChannels;
        rInfo.bStereo = comment_number(rTag, "ZQC", &bChannels) > 1;
        set_duration(rInfo, rInfo.llSize - (long long)uiTagSize);
        use_tagged_length(rTag, rInfo);
        if (!rInfo.bCut)
            rInfo.iMarks = tag_marks(rTag);
        char* pcCard = ID3_GetComment(&rTag, "Encrypted");
        if (pcCard)
            snprintf(rInfo.acCard, sizeof rInfo.acCard, "%s", pcCard);
        ID3_FreeString(pcCard);
        rInfo.bStandard = true;
    } else {
        rMP3rec_info.iNrMarks = 0;
        // A recording that lost its final tag: scrambled frames have no
        // header to find, and one seen among them would give any length.
        char* pcCard = bTag ? ID3_GetComment(&rTag, "Encrypted") : nullptr;
        if (pcCard)
            syslog(LOG_ERR, "ERR: %s: scrambled audio without its final tag cannot be measured",
                   logEscaped(sFile.c_str()).c_str());
        else
            scan_frame_header(pF, (long long)uiTagSize, rInfo);
        ID3_FreeString(pcCard);
    }
}

// Format and length as the header gives them, as for the player: a file
// another program wrote may have any rate, channels and sample size.
static void read_wav(FILE* pF, const std::string& sFile, tFileInfo& rInfo)
{
    tWavFormat rFormat;
    if (wav_read_format(fileno(pF), (unsigned long long)rInfo.llSize, &rFormat) != 0) {
        syslog(LOG_ERR, "ERR: %s: no WAV audio to measure", logEscaped(sFile.c_str()).c_str());
        return;
    }
    long long llFrame = rFormat.ucChannels * (rFormat.ucBits / 8);
    rInfo.bStereo = rFormat.ucChannels == 2;
    rInfo.iBitrate = (int)(rFormat.uiRate * llFrame * 8);
    set_seconds(rInfo, (int)((long long)(rFormat.ullDataEnd - rFormat.ullDataStart) / (llFrame * rFormat.uiRate)));
    rInfo.bStandard = true;
}

static std::string directory_of(const std::string& sPath)
{
    size_t uiSlash = sPath.rfind('/');
    return uiSlash == std::string::npos ? std::string() : sPath.substr(0, uiSlash);
}

static std::string name_of(const std::string& sPath)
{
    size_t uiSlash = sPath.rfind('/');
    return uiSlash == std::string::npos ? sPath : sPath.substr(uiSlash + 1);
}

// The export bar by where the file lies.
static void build_choose_save(const std::string& sDirectory)
{
    bottom_menu_choose_save.clear();
    if (sDirectory == RECYCLE_FOLDER) {
        // Fits soft key 1.
        bottom_menu_choose_save.add(gettext("Restore"), recycle_get);
        // Fits soft key 2.
        bottom_menu_choose_save.add(gettext("Delete"), recycle_delete);
        // Fits soft key 3.
        bottom_menu_choose_save.add(gettext("      "), doetniks);
        // Fits soft key 4.
        bottom_menu_choose_save.add(gettext("Return"), search_load);
    } else if (sDirectory == RECORDINGS_FOLDER) {
        bottom_menu_choose_save.add(gettext("E-Mail"), write_latest_to_email);
        if (config.cdsys_present)
            bottom_menu_choose_save.add(gettext("-> CD"), cdw_write_latest_to_cd);
        else
            bottom_menu_choose_save.add("     ", doetniks);
        bottom_menu_choose_save.add(gettext("-> USB"), write_latest_to_usb);
        bottom_menu_choose_save.add(gettext("Return"), search_load);
    } else {
        bottom_menu_choose_save.add(gettext("E-Mail"), write_latest_to_email);
        bottom_menu_choose_save.add("     ", doetniks);
        bottom_menu_choose_save.add(gettext("-> USB"), write_latest_to_usb);
        bottom_menu_choose_save.add(gettext("Return"), return_cd);
    }
    bottom_menu_choose_save.rewind();
}

// Size, bit rate and length of a file; false when it cannot be read.
static bool measure(const std::string& file, tFileInfo& rInfo)
{
    rInfo.llSize = 0;
    rInfo.iDuration = 0;
    rInfo.iBitrate = 0;
    rInfo.bStereo = false;
    rInfo.bStandard = false;
    rInfo.bMeasured = false;
    rInfo.bCut = false;
    rInfo.iMarks = 0;
    rInfo.acCard[0] = '\0';

    FILE* pF = shared_file_fopen(file.c_str(), 0);
    if (!pF)
        return false;
    fseek(pF, 0, SEEK_END);
    rInfo.llSize = ftello(pF);
    if (fl_file_kind(file.c_str()) == FILE_KIND_MP3) {
        read_compressed(pF, file, rInfo);
    } else {
        rMP3rec_info.iNrMarks = 0;
        read_wav(pF, file, rInfo);
    }
    fclose(pF);
    return true;
}

int recording_measure(const std::string& file, int* piSeconds, int* piBitrate, int* piStereo, int* piMarks)
{
    tFileInfo rInfo;
    if (!measure(file, rInfo))
        return -1;
    *piSeconds = rInfo.bMeasured ? rInfo.iDuration : -1;
    *piBitrate = rInfo.iBitrate;
    *piStereo = rInfo.bStereo ? 1 : 0;
    if (piMarks)
        *piMarks = rInfo.iMarks;
    return 0;
}

int recording_seconds(const std::string& file)
{
    int iSeconds, iBitrate, iStereo;
    if (recording_measure(file, &iSeconds, &iBitrate, &iStereo) != 0)
        return -1;
    return iSeconds;
}

// The file the last information step could not read and said so.
static std::string sToldUnread;

int file_info_told_unread(const std::string& file)
{
    return !sToldUnread.empty() && sToldUnread == file;
}

// The catalogue row of the file shown, which the queue keys and "-> CD" of
// its page take: the recording's own after a recording, else that of the
// browser entry it was chosen by, else the newest of its path; -1 without one.
static intptr_t shown_row(const std::string& file, int insert_in_db)
{
    if (insert_in_db)
        return iRecordingRowId > 0 ? iRecordingRowId : -1;
    const tNode* prEntry = menu_browser.current;
    if (prEntry && prEntry->path && file == prEntry->path && reinterpret_cast<intptr_t>(prEntry->data) > 0)
        return reinterpret_cast<intptr_t>(prEntry->data);
    int iId = sqlite_get_recid_of(file.c_str());
    return iId > 0 ? iId : -1;
}

void show_file_info(std::string file, int insert_in_db)
{
    if (!insert_in_db)
        latest_recording = file;

    tFileInfo rInfo;
    bool bRead = measure(file, rInfo);
    if (!bRead)
        assert_lcd("Error Reading file");
    sToldUnread = bRead ? std::string() : file;

    menu_file_info.clear();
    std::string sDirectory = directory_of(file);
    void* pvRow = reinterpret_cast<void*>(shown_row(file, insert_in_db));
    if (rInfo.bStandard && (sDirectory == RECORDINGS_FOLDER || sDirectory == RECYCLE_FOLDER)) {
        // Its own delete and add handlers: the delete key does nothing on it.
        menu_file_info.add(fl_translate(name_of(file).c_str()).c_str(), doetniks, doetniks, doetniks, "", pvRow);
    } else {
        menu_file_info.add(fl_printable(name_of(file).c_str()).c_str(), doetniks, nullptr, nullptr, file.c_str(),
                           pvRow);
    }

    std::string sDuration = rInfo.bMeasured ? rInfo.sDuration : std::string(gettext("Error Reading file"));
    if (rInfo.acCard[0]) {
        char acLine[160];
        snprintf(acLine, sizeof acLine, gettext("%s Encoded:%s"), sDuration.c_str(), rInfo.acCard);
        sDuration = acLine;
    }
    // The list takes no empty entry: a blank keeps the bit rate on its own row.
    menu_file_info.add(sDuration.empty() ? " " : sDuration.c_str(), doetniks);
    char acRate[64];
    snprintf(acRate, sizeof acRate, gettext("Bitrate: %dKbps"), rInfo.iBitrate / 1000);
    std::string sRate = acRate;
    if (rInfo.bStereo)
        sRate += " Stereo";
    menu_file_info.add(sRate.c_str(), doetniks);

    if (playmode == PLAYMODE_PLAYING || playmode == PLAYMODE_PLAY_PAUSED) {
        menu_options_first.clear();
        menu_options_first.add(" ", doetniks);
        menu_options_first.add(" ", doetniks);
        menu_options_first.add(" ", doetniks);
        // Fits soft key 4.
        menu_options_first.add(gettext("BACK"), do_info_back);
        menu_options_first.rewind();
        menu_show(menu_file_info, menu_options_first);
        return;
    }

    transport_key.pse_handler = play_latest_recording;
    transport_key.stp_handler = default_menu_wrapper;

    if (!insert_in_db) {
        build_choose_save(sDirectory);
        menu_show(menu_file_info, bottom_menu_choose_save);
        return;
    }

    // A file that could not be read or measured is kept, whatever its length,
    // and so is a recording that was cut off: the user decides on it.
    if (rInfo.bMeasured && !rInfo.bCut && rInfo.iDuration < config.usMinumumLength) {
        assert_lcd("\x01Recording not added to DB");
        sqlite_delete_recording(file.c_str());
        unlink(file.c_str());
        iRecordingRowId = 0;
        latest_recording = sqlite_get_latest_rec();
        menu_file_info.clear();
        return;
    }

    latest_recording = file;
    // The export bar of a recording, whatever page built it last.
    build_choose_save(RECORDINGS_FOLDER);
    menu_show(menu_file_info, bottom_menu_choose_save);
    if (bottom_menu_choose_save.last)
        bottom_menu_choose_save.last->handler = default_menu_wrapper;
    // The newest row would be another recording's: only the start's own row is completed.
    if (iRecordingRowId == 0) {
        syslog(LOG_ERR, "ERR: no catalogue row for %s", logEscaped(file.c_str()).c_str());
        return;
    }
    if (sqlite_update_recording(iRecordingRowId, latest_recording.c_str(), rInfo.iDuration, rMP3rec_info.iNrMarks) != 0)
        keep_completion_for_later(iRecordingRowId, latest_recording, rInfo.iDuration, rMP3rec_info.iNrMarks);
}
