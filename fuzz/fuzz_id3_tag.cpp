// A recording's tag (from the FTP side, a stick or a disc): the check, the
// read and the look-ups the players and the information page make.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <id3/misc_support.h>
#include <id3/tag.h>

#include "fuzz.h"
#include "id3_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    int iCheck = id3_check_tag(pucData, uiSize, nullptr);
    FUZZ_CHECK(iCheck == 0 || iCheck == -1);
    size_t uiAnnounced = uiSize >= ID3_HEADER_SIZE ? id3_tag_size(pucData) : 0;
    if (iCheck == 0)
        FUZZ_CHECK(uiAnnounced >= ID3_HEADER_SIZE && uiAnnounced <= uiSize);

    fuzz_write_file("/tmp/tag.mp3", pucData, uiSize);
    int iFd = open("/tmp/tag.mp3", O_RDONLY);
    FUZZ_CHECK(iFd >= 0);
    ID3_Tag rTag;
    size_t uiTagSize = 12345;
    int iRead = id3_read_tag(iFd, &rTag, &uiTagSize, "/tmp/tag.mp3");
    close(iFd);
    FUZZ_CHECK(uiTagSize == uiAnnounced);
    FUZZ_CHECK(iRead == 0 || iRead == 1);
    if (iRead == 1)
        FUZZ_CHECK(uiAnnounced <= uiSize);
    if (iCheck == 0)
        FUZZ_CHECK(iRead == 1);

    // The look-ups: comments by description, the length, the mark frames.
    for (const char* pcDescription : {"Encrypted", "FRAMESIZE", "ZQZQ", "ZQC", "BPOS0", "BPOS1"}) {
        char* pcText = ID3_GetComment(&rTag, pcDescription);
        ID3_FreeString(pcText);
    }
    const ID3_Frame* prLength = rTag.Find(ID3FID_SONGLEN);
    char* pcLength = prLength ? ID3_GetString(prLength, ID3FN_TEXT) : nullptr;
    ID3_FreeString(pcLength);
    ID3_Tag::ConstIterator* prIter = static_cast<const ID3_Tag&>(rTag).CreateIterator();
    for (const ID3_Frame* prFrame; (prFrame = prIter->GetNext()) != nullptr;) {
        // Only the kinds of frames the recorder writes and reads get through
        // (and the library's own empty entry where a frame was left out).
        ID3_FrameID eID = prFrame->GetID();
        FUZZ_CHECK(eID == ID3FID_NOFRAME || eID == ID3FID_TITLE || eID == ID3FID_LEADARTIST ||
                   eID == ID3FID_CONTENTTYPE || eID == ID3FID_COMMENT || eID == ID3FID_YEAR || eID == ID3FID_DATE ||
                   eID == ID3FID_TIME || eID == ID3FID_SONGLEN || eID == ID3FID_EVENTTIMING);
        if (eID != ID3FID_EVENTTIMING)
            continue;
        const ID3_Field* prField = prFrame->GetField(ID3FN_DATA);
        unsigned char aucData[8] = {0};
        if (prField)
            FUZZ_CHECK(prField->Get(aucData, sizeof aucData) <= sizeof aucData);
    }
    ::operator delete(static_cast<void*>(prIter));
    return 0;
}
