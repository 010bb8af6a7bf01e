// Tags are outside input (recordings from the FTP side, CD and USB files):
// the tag library parses only tags whose structure was checked here, from
// the bytes that were checked.
#include "id3_check.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <id3/tag.h>

#include "log_report.h"

size_t id3_tag_size(const unsigned char* pucHeader)
{
    if (memcmp(pucHeader, "ID3", 3) != 0)
        return 0;
    size_t uiSize = 0;
    for (int i = 6; i < 10; i++) {
        if (pucHeader[i] & 0x80)
            return 0;
        uiSize = (uiSize << 7) | pucHeader[i];
    }
    return uiSize + ID3_HEADER_SIZE;
}

static bool frame_id_char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The frames this program writes and reads. The library's readers of some
// others never end on crafted text (lists of Unicode strings with an odd
// byte), so no other frame reaches it.
static bool frame_known(const unsigned char* pucId, int iVersion)
{
    // 2.3 and 2.2 ids of the same frame.
    static const char* const apcIds[][2] = {{"TIT2", "TT2"}, {"TPE1", "TP1"}, {"TCON", "TCO"},
                                            {"COMM", "COM"}, {"TYER", "TYE"}, {"TDAT", "TDA"},
                                            {"TIME", "TIM"}, {"TLEN", "TLE"}, {"ETCO", "ETC"}};
    for (const auto& apcId : apcIds)
        if (memcmp(pucId, apcId[iVersion == 2], iVersion == 2 ? 3 : 4) == 0)
            return true;
    return false;
}

// The check of id3_check_tag; with bDrop, frames of other ids are taken out
// (the frames behind move up, zero padding fills the room) instead of failing it.
static const char* check_tag(unsigned char* pucTag, size_t uiLen, bool bDrop)
{
    size_t uiEnd = uiLen >= ID3_HEADER_SIZE ? id3_tag_size(pucTag) : 0;
    int iVersion = uiEnd ? pucTag[3] : 0;
    // 2.2: three-letter ids and sizes, no frame flags; 2.3: four of each and two flag bytes.
    size_t uiId = iVersion == 2 ? 3 : 4;
    size_t uiHeader = iVersion == 2 ? 6 : 10;
    if (uiEnd == 0)
        return "no ID3v2 header";
    if (uiEnd > uiLen)
        return "tag past the end of the file";
    if ((iVersion != 2 && iVersion != 3) || pucTag[4] == 0xFF)
        return "unsupported version";
    if (pucTag[5] != 0)
        return "unsupported tag flags";  // unsynchronisation, extended header, compression
    for (size_t uiPos = ID3_HEADER_SIZE; uiPos < uiEnd && pucTag[uiPos] != 0;) {
        // A zero byte where a frame would begin starts the padding.
        if (uiPos + uiHeader > uiEnd)
            return "frame header past the tag";
        unsigned char* p = pucTag + uiPos;
        size_t uiSize = 0;
        for (size_t i = 0; i < uiId; i++) {
            if (!frame_id_char(p[i]))
                return "bad frame id";
            uiSize = (uiSize << 8) | p[uiId + i];
        }
        if (uiSize == 0)
            return "empty frame";
        if (uiSize > uiEnd - uiPos - uiHeader)
            return "frame past the tag";
        size_t uiFrame = uiHeader + uiSize;
        if (!frame_known(p, iVersion)) {
            if (!bDrop)
                return "frame not read by this program";
            memmove(p, p + uiFrame, uiEnd - uiPos - uiFrame);
            memset(pucTag + uiEnd - uiFrame, 0, uiFrame);
            continue;
        }
        // Status flags (preservation, read-only) need nothing; any format flag needs decoding.
        if (iVersion == 3 && ((p[8] & 0x1F) || p[9]))
            return "unsupported frame flags";
        uiPos += uiFrame;
    }
    return nullptr;
}

int id3_check_tag(const unsigned char* pucTag, size_t uiLen, const char** ppcWhy)
{
    // Nothing is written without bDrop.
    const char* pcWhy = check_tag(const_cast<unsigned char*>(pucTag), uiLen, false);
    if (ppcWhy)
        *ppcWhy = pcWhy;
    return pcWhy ? -1 : 0;
}

static bool read_at(int fd, unsigned char* pucBuffer, size_t uiLen, off_t llAt)
{
    while (uiLen > 0) {
        ssize_t n = pread(fd, pucBuffer, uiLen, llAt);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pucBuffer += n;
        uiLen -= (size_t)n;
        llAt += n;
    }
    return true;
}

// The information step reads a file's tag right before the play from its
// page reads it again: a fault it logged is logged once for both.
static char acToldName[512];
static char acToldWhy[64];

// Whether the fault (null: none) is to be logged by this reader.
static bool to_log(const char* pcName, const char* pcWhy, int iReader)
{
    bool bTold = iReader == ID3_READ_PLAY && pcWhy != nullptr && acToldWhy[0] != 0 && strcmp(pcWhy, acToldWhy) == 0 &&
                 strcmp(pcName, acToldName) == 0;
    id3_forget_told();
    if (iReader == ID3_READ_INFO && pcWhy != nullptr) {
        snprintf(acToldName, sizeof acToldName, "%s", pcName);
        snprintf(acToldWhy, sizeof acToldWhy, "%s", pcWhy);
    }
    return pcWhy != nullptr && !bTold;
}

void id3_forget_told()
{
    acToldName[0] = 0;
    acToldWhy[0] = 0;
}

int id3_read_tag(int fd, ID3_Tag* prTag, size_t* puiSize, const char* pcName, int iReader)
{
    *puiSize = 0;
    unsigned char aucHeader[ID3_HEADER_SIZE];
    if (!read_at(fd, aucHeader, sizeof aucHeader, 0))
        return 0;
    size_t uiSize = id3_tag_size(aucHeader);
    if (uiSize == 0)
        return 0;
    *puiSize = uiSize;

    struct stat rStat;
    const char* pcWhy = nullptr;
    unsigned char* pucTag = nullptr;
    if (fstat(fd, &rStat) != 0 || (unsigned long long)rStat.st_size < uiSize)
        pcWhy = "tag past the end of the file";
    else if (uiSize > ID3_TAG_READ_MAX)
        pcWhy = "tag too large";
    else if (!(pucTag = static_cast<unsigned char*>(malloc(uiSize))))
        pcWhy = strerror(ENOMEM);
    else if (!read_at(fd, pucTag, uiSize, 0))
        pcWhy = "tag cannot be read";
    else
        pcWhy = check_tag(pucTag, uiSize, true);
    if (!pcWhy)
        prTag->Parse(pucTag, uiSize);
    free(pucTag);
    if (to_log(pcName, pcWhy, iReader))
        syslog(LOG_ERR, "ERR: ID3 tag of %s: %s", logEscaped(pcName).c_str(), pcWhy);
    return pcWhy ? 0 : 1;
}
