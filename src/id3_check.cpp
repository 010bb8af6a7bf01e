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

size_t id3_tag_size(const unsigned char* pucHeader) {
    if (memcmp(pucHeader, "ID3", 3) != 0) return 0;
    size_t uiSize = 0;
    for (int i = 6; i < 10; i++) {
        if (pucHeader[i] & 0x80) return 0;
        uiSize = (uiSize << 7) | pucHeader[i];
    }
    return uiSize + ID3_HEADER_SIZE;
}

static bool frame_id_char(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int id3_check_tag(const unsigned char* pucTag, size_t uiLen, const char** ppcWhy) {
    const char* pcWhy = nullptr;
    size_t uiEnd = uiLen >= ID3_HEADER_SIZE ? id3_tag_size(pucTag) : 0;
    int iVersion = uiEnd ? pucTag[3] : 0;
    // 2.2: three-letter ids and sizes, no frame flags; 2.3: four of each and two flag bytes.
    size_t uiId = iVersion == 2 ? 3 : 4;
    size_t uiHeader = iVersion == 2 ? 6 : 10;
    if (uiEnd == 0)
        pcWhy = "no ID3v2 header";
    else if (uiEnd > uiLen)
        pcWhy = "tag past the end of the file";
    else if ((iVersion != 2 && iVersion != 3) || pucTag[4] == 0xFF)
        pcWhy = "unsupported version";
    else if (pucTag[5] != 0)
        pcWhy = "unsupported tag flags";  // unsynchronisation, extended header, compression
    for (size_t uiPos = ID3_HEADER_SIZE; !pcWhy && uiPos < uiEnd && pucTag[uiPos] != 0;) {
        // A zero byte where a frame would begin starts the padding.
        if (uiPos + uiHeader > uiEnd) {
            pcWhy = "frame header past the tag";
            break;
        }
        const unsigned char* p = pucTag + uiPos;
        size_t uiSize = 0;
        for (size_t i = 0; i < uiId; i++) {
            if (!frame_id_char(p[i])) pcWhy = "bad frame id";
            uiSize = (uiSize << 8) | p[uiId + i];
        }
        if (pcWhy) break;
        if (uiSize == 0)
            pcWhy = "empty frame";
        else if (uiSize > uiEnd - uiPos - uiHeader)
            pcWhy = "frame past the tag";
        // Status flags (preservation, read-only) need nothing; any format flag needs decoding.
        else if (iVersion == 3 && ((p[8] & 0x1F) || p[9]))
            pcWhy = "unsupported frame flags";
        uiPos += uiHeader + uiSize;
    }
    if (ppcWhy) *ppcWhy = pcWhy;
    return pcWhy ? -1 : 0;
}

static bool read_at(int fd, unsigned char* pucBuffer, size_t uiLen, off_t llAt) {
    while (uiLen > 0) {
        ssize_t n = pread(fd, pucBuffer, uiLen, llAt);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pucBuffer += n;
        uiLen -= (size_t)n;
        llAt += n;
    }
    return true;
}

int id3_read_tag(int fd, ID3_Tag* prTag, size_t* puiSize, const char* pcName) {
    *puiSize = 0;
    unsigned char aucHeader[ID3_HEADER_SIZE];
    if (!read_at(fd, aucHeader, sizeof aucHeader, 0)) return 0;
    size_t uiSize = id3_tag_size(aucHeader);
    if (uiSize == 0) return 0;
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
        id3_check_tag(pucTag, uiSize, &pcWhy);
    if (!pcWhy) prTag->Parse(pucTag, uiSize);
    free(pucTag);
    if (pcWhy) {
        syslog(LOG_ERR, "ERR: ID3 tag of %s: %s", pcName, pcWhy);
        return 0;
    }
    return 1;
}
