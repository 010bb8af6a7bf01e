// The file information step: the page of one file and, after a recording,
// the completion or discard of its catalogue row.
#include "fileinfo.h"

#include <libintl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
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
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "mp3m_encode.h"
#include "playmode.h"
#include "record.h"
#include "recycle.h"
#include "search.h"
#include "shared_file.h"
#include "sqlite.h"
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
    bool bStandard;    // carries this device's own information
    bool bMeasured;    // a duration was found
    bool bCut;         // only the start tag of a recording: it was cut off (power cut)
    int iMarks;        // marks the final tag of a recording lists
    char acCard[12];   // card number of a scrambled recording
    std::string sDuration;
} tFileInfo;

static void set_seconds(tFileInfo& rInfo, int iSeconds) {
    rInfo.iDuration = iSeconds;
    rInfo.bMeasured = true;
    char acLine[100];
    int d = iSeconds;
    snprintf(acLine, sizeof acLine, gettext("Duration: %02d:%02d:%02d"), d / 3600, (d % 3600) / 60, d % 60);
    rInfo.sDuration = acLine;
}

static void set_duration(tFileInfo& rInfo, long long llAudioBytes) {
    // No bit rate, no length: the line stays empty.
    if (rInfo.iBitrate / 8 <= 0) return;
    set_seconds(rInfo, (int)(llAudioBytes / (rInfo.iBitrate / 8)));
}

static int comment_number(const ID3_Tag& rTag, const char* pcDescription, bool* pbFound) {
    char* pc = ID3_GetComment(&rTag, pcDescription);
    *pbFound = pc != nullptr;
    int iValue = pc ? atoi(pc) : 0;
    ID3_FreeString(pc);
    return iValue;
}

// The first MPEG audio frame header after the tag gives the bit rate of
// other MPEG files (and of a recording that lost its final tag).
static void scan_frame_header(FILE* pF, long long llTagSize, tFileInfo& rInfo) {
    if (fseeko(pF, (off_t)llTagSize, SEEK_SET) != 0) return;
    int c1 = fgetc(pF), c2 = fgetc(pF);
    if (c1 == EOF || c2 == EOF) return;
    unsigned int w = ((unsigned int)c1 << 8) | (unsigned int)c2;
    bool bFound = false;
    int c = 0;
    while (!bFound && c != EOF) {
        if ((w & 0xFFE0) == 0xFFE0) {
            bFound = true;
            int iVersion = (int)((w >> 3) & 3);
            int iLayer = (int)((w >> 1) & 3);
            bool bMpeg1 = iVersion == 3 || iVersion == 1;
            c = fgetc(pF);
            if (c == EOF) break;
            int iIndex = (c >> 4) & 0x0F;
            int iRow = -1;
            if (iLayer >= 1 && iLayer <= 3) {
                int iLayerNo = 4 - iLayer;  // bits 3 Layer I, 2 Layer II, 1 Layer III
                iRow = bMpeg1 ? iLayerNo - 1 : (iLayerNo == 1 ? 3 : 4);
            }
            rInfo.iBitrate = (iRow >= 0 && iIndex < 15) ? aiBitrates[iRow][iIndex] : 0;
            set_duration(rInfo, rInfo.llSize - llTagSize);
            w = ((w << 8) | (unsigned int)c) & 0xFFFF;
            continue;
        }
        c = fgetc(pF);
        if (c != EOF) w = ((w << 8) | (unsigned int)c) & 0xFFFF;
    }
}

// Frames are padded past the bit rate's bytes, so the bytes overstate the
// length; the final tag's length (by frames) holds where the file still has
// the audio it counts.
static void use_tagged_length(const ID3_Tag& rTag, tFileInfo& rInfo) {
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
static int tag_marks(const ID3_Tag& rTag) {
    int iMarks = 0;
    ID3_Tag::ConstIterator* prIter = rTag.CreateIterator();
    for (const ID3_Frame* prFrame; (prFrame = prIter->GetNext()) != nullptr;)
        if (prFrame->GetID() == ID3FID_EVENTTIMING) iMarks++;
    // No virtual destructor: its memory goes back without one, as the player does.
    ::operator delete(static_cast<void*>(prIter));
    return iMarks;
}

// The tag is read from the open file, and only when it passed its check; the
// audio begins after the tag's size in its header (padding included).
static void read_compressed(FILE* pF, const std::string& sFile, tFileInfo& rInfo) {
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
        if (!rInfo.bCut) rInfo.iMarks = tag_marks(rTag);
        char* pcCard = ID3_GetComment(&rTag, "Encrypted");
        if (pcCard) snprintf(rInfo.acCard, sizeof rInfo.acCard, "%s", pcCard);
        ID3_FreeString(pcCard);
        rInfo.bStandard = true;
    } else {
        rMP3rec_info.iNrMarks = 0;
        // A recording that lost its final tag: scrambled frames have no
        // header to find, and one seen among them would give any length.
        char* pcCard = bTag ? ID3_GetComment(&rTag, "Encrypted") : nullptr;
        if (pcCard)
            syslog(LOG_ERR, "ERR: %s: scrambled audio without its final tag cannot be measured", sFile.c_str());
        else
            scan_frame_header(pF, (long long)uiTagSize, rInfo);
        ID3_FreeString(pcCard);
    }
}

static std::string directory_of(const std::string& sPath) {
    size_t uiSlash = sPath.rfind('/');
    return uiSlash == std::string::npos ? std::string() : sPath.substr(0, uiSlash);
}

static std::string name_of(const std::string& sPath) {
    size_t uiSlash = sPath.rfind('/');
    return uiSlash == std::string::npos ? sPath : sPath.substr(uiSlash + 1);
}

// The export bar by where the file lies.
static void build_choose_save(const std::string& sDirectory) {
    bottom_menu_choose_save.clear();
    if (sDirectory == "/recordings/trash") {
        bottom_menu_choose_save.add(gettext("Restore"), recycle_get);
        bottom_menu_choose_save.add(gettext("Delete"), recycle_delete);
        bottom_menu_choose_save.add(gettext("      "), doetniks);
        bottom_menu_choose_save.add(gettext("Return"), search_load);
    } else if (sDirectory == "/recordings") {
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
static bool measure(const std::string& file, tFileInfo& rInfo) {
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
    if (!pF) return false;
    fseek(pF, 0, SEEK_END);
    rInfo.llSize = ftello(pF);
    size_t uiDot = file.rfind('.');
    std::string sExt = uiDot == std::string::npos ? std::string() : file.substr(uiDot + 1, 3);
    if (strcasecmp(sExt.c_str(), "mp3") == 0) {
        read_compressed(pF, file, rInfo);
    } else {
        rMP3rec_info.iNrMarks = 0;
        rInfo.bStereo = true;
        rInfo.iBitrate = 2 * 705600;
        set_duration(rInfo, rInfo.llSize);
        rInfo.bStandard = true;
    }
    fclose(pF);
    return true;
}

int recording_measure(const std::string& file, int* piSeconds, int* piBitrate, int* piStereo, int* piMarks) {
    tFileInfo rInfo;
    if (!measure(file, rInfo)) return -1;
    *piSeconds = rInfo.bMeasured ? rInfo.iDuration : -1;
    *piBitrate = rInfo.iBitrate;
    *piStereo = rInfo.bStereo ? 1 : 0;
    if (piMarks) *piMarks = rInfo.iMarks;
    return 0;
}

int recording_seconds(const std::string& file) {
    int iSeconds, iBitrate, iStereo;
    if (recording_measure(file, &iSeconds, &iBitrate, &iStereo) != 0) return -1;
    return iSeconds;
}

void show_file_info(std::string file, int insert_in_db) {
    if (!insert_in_db) latest_recording = file;

    tFileInfo rInfo;
    bool bRead = measure(file, rInfo);
    if (!bRead) assert_lcd("Error Reading file");

    menu_file_info.clear();
    std::string sDirectory = directory_of(file);
    if (rInfo.bStandard && (sDirectory == "/recordings" || sDirectory == "/recordings/trash")) {
        intptr_t iId = -1;
        if (!insert_in_db && menu_browser.current) iId = reinterpret_cast<intptr_t>(menu_browser.current->data);
        // Its own delete and add handlers: the delete key does nothing on it.
        menu_file_info.add(fl_translate(name_of(file).c_str()).c_str(), doetniks, doetniks, doetniks, "",
                           reinterpret_cast<void*>(iId));
    } else {
        menu_file_info.add(name_of(file).c_str(), doetniks, nullptr, nullptr, file.c_str(), nullptr);
    }

    std::string sDuration = rInfo.sDuration;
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
    if (rInfo.bStereo) sRate += " Stereo";
    menu_file_info.add(sRate.c_str(), doetniks);

    if (playmode == PLAYMODE_PLAYING || playmode == PLAYMODE_PLAY_PAUSED) {
        menu_options_first.clear();
        menu_options_first.add(" ", doetniks);
        menu_options_first.add(" ", doetniks);
        menu_options_first.add(" ", doetniks);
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
    build_choose_save("/recordings");
    menu_show(menu_file_info, bottom_menu_choose_save);
    if (bottom_menu_choose_save.last) bottom_menu_choose_save.last->handler = default_menu_wrapper;
    // The newest row would be another recording's: only the start's own row is completed.
    if (iRecordingRowId == 0) {
        syslog(LOG_ERR, "ERR: no catalogue row for %s", file.c_str());
        return;
    }
    if (sqlite_update_recording(iRecordingRowId, latest_recording.c_str(), rInfo.iDuration, rMP3rec_info.iNrMarks) !=
        0)
        keep_completion_for_later(iRecordingRowId, latest_recording, rInfo.iDuration, rMP3rec_info.iNrMarks);
}
