// The text box with any start text, length and kind, fed any key bytes, and
// the pages that parse what it returns: the log level, the minimum length
// of a recording and the date the recordings are searched by.
//
// Input: a byte choosing the page, three bytes of its state (the box: kind,
// length, buffer size; the pages: the value they start from), the start
// text up to a zero byte, then the keys. Every box opened is left by CANCEL
// once the keys run out.
#include <string.h>

#include <algorithm>
#include <string>

#include "fuzz.h"
#include "ini_config.h"
#include "key_codes.h"
#include "machine_struct.h"
#include "numpad.h"
#include "preset.h"
#include "search.h"
#include "settings.h"
#include "user_input_box.h"

namespace {

constexpr size_t kMaxKeys = 512;
constexpr size_t kCanary = 16;

void press_all(const uint8_t* puc, size_t uiLen)
{
    while (keyboard.key_is_pressed())
        keyboard.getche();
    for (size_t i = 0; i < uiLen && i < kMaxKeys; i++)
        FUZZ_CHECK(keyboard.press_key(puc[i]) == 0);
    // A search that finds nothing asks again.
    for (int i = 0; i < 3; i++)
        FUZZ_CHECK(keyboard.press_key(NUMPAD_SOFT4) == 0);
}

bool only(const char* pc, const char* pcAllowed)
{
    return strspn(pc, pcAllowed) == strlen(pc);
}

int count(const char* pc, char c)
{
    int n = 0;
    for (; *pc; pc++)
        n += *pc == c;
    return n;
}

// The characters each kind's keys make, where the start text gave no other.
const char* typed_by(tTypeInputStr eType)
{
    switch (eType) {
    case INPUTSTR_NUMBER: return "0123456789";
    case INPUTSTR_DATE: return "0123456789*-";
    case INPUTSTR_ALPHASPACE: return "abcdefghijklmnopqrstuvwxyz0123456789@. ";
    default: return "abcdefghijklmnopqrstuvwxyz0123456789@.";
    }
}

void box(FuzzInput& rIn, const std::string& sStart, const uint8_t* pucKeys, size_t uiKeys)
{
    tTypeInputStr eType = (tTypeInputStr)(rIn.byte() % 6);
    int iLenMax = (int)(signed char)rIn.byte();
    size_t uiSize = rIn.byte() % 140;
    std::string sBuffer(uiSize + kCanary, '\x5A');
    memcpy(&sBuffer[0], sStart.c_str(), std::min(uiSize, sStart.size() + 1));
    if (uiSize > 0)
        sBuffer[uiSize - 1] = '\0';
    const std::string sBefore = sBuffer;
    press_all(pucKeys, uiKeys);
    char acTitle[] = "Box";
    int iResult = input_box_str(acTitle, &sBuffer[0], uiSize, 0, iLenMax, eType);
    FUZZ_CHECK(sBuffer.compare(uiSize, kCanary, sBefore, uiSize, kCanary) == 0);
    if (iResult != 1) {
        FUZZ_CHECK(iResult == 0 && sBuffer == sBefore);
        return;
    }
    const char* pcText = sBuffer.c_str();
    size_t uiLen = strnlen(pcText, uiSize);
    FUZZ_CHECK(uiLen < uiSize);
    FUZZ_CHECK((int)uiLen <= std::max(iLenMax, 0) || (eType == INPUTSTR_DATE && uiLen == 8));
    const char* pcStart = sBefore.c_str();
    if (eType == INPUTSTR_DATE) {
        FUZZ_CHECK(uiLen == 8 && pcText[2] == '-' && pcText[5] == '-' && only(pcText, typed_by(eType)));
    } else if (only(pcStart, typed_by(eType))) {
        FUZZ_CHECK(only(pcText, typed_by(eType)));
        if (eType == INPUTSTR_EMAIL && count(pcStart, '@') <= 1)
            FUZZ_CHECK(count(pcText, '@') <= 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    fuzz_board_once(true);
    FuzzInput rIn{pucData, uiSize};
    int iPage = rIn.byte() % 4;
    FuzzInput rState{rIn.pucData, std::min<size_t>(rIn.uiSize, 3)};
    for (int i = 0; i < 3; i++)
        rIn.byte();
    const uint8_t* pucEnd = (const uint8_t*)memchr(rIn.pucData, 0, rIn.uiSize);
    size_t uiStart = pucEnd ? (size_t)(pucEnd - rIn.pucData) : rIn.uiSize;
    std::string sStart((const char*)rIn.pucData, uiStart);
    const uint8_t* pucKeys = rIn.pucData + std::min(uiStart + 1, rIn.uiSize);
    size_t uiKeys = rIn.uiSize - (size_t)(pucKeys - rIn.pucData);
    switch (iPage) {
    case 0: box(rState, sStart, pucKeys, uiKeys); break;
    case 1:
        config.loglevel = (unsigned char)(rState.byte() % 10);
        press_all(pucKeys, uiKeys);
        settings_loglevel(nullptr);
        FUZZ_CHECK(config.loglevel <= 9);
        break;
    case 2: {
        select_audio_preset = (unsigned char)(1 + rState.byte() % 4);
        int iStored = (int)(rState.byte() << 8 | rState.byte()) - 1000;
        store_ini_int_preset(select_audio_preset, "min_length", iStored);
        press_all(pucKeys, uiKeys);
        settings_min_len(nullptr);
        FUZZ_CHECK(config.usMinumumLength <= MIN_LENGTH_MAX);
        int iNow = get_ini_int_preset(select_audio_preset, "min_length");
        FUZZ_CHECK(iNow == iStored || (iNow >= 0 && iNow <= MIN_LENGTH_MAX));
        break;
    }
    default:
        // as an earlier search left it: a day, month and year, or any
        for (unsigned char* puc : {&rSearchInfo.cDay, &rSearchInfo.cMonth, &rSearchInfo.cYear}) {
            *puc = (unsigned char)(rState.byte() % 101);
            if (*puc == 100)
                *puc = SEARCH_ANY;
        }
        press_all(pucKeys, uiKeys);
        search_recordings_wrapper(nullptr);
        for (unsigned char uc : {rSearchInfo.cDay, rSearchInfo.cMonth, rSearchInfo.cYear})
            FUZZ_CHECK(uc <= 99 || uc == SEARCH_ANY);
        break;
    }
    while (keyboard.key_is_pressed())
        keyboard.getche();
    return 0;
}
