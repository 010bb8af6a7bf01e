// Modal entry boxes: text, address, date and time. Each one owns the LCD and
// the keypad until it is closed; nothing else of the program runs meanwhile.
#include "user_input_box.h"

#include <libintl.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include "ds1337.h"
#include "framebuffer.h"
#include "key_codes.h"
#include "numpad.h"
#include "texts.h"

// The longest text a caller keeps (the mail subject): a stored setting is
// never cut by the box it is edited in. The entry row holds the text, the
// mark byte and five blanks.
#define INPUT_LEN_MAX 128
#define INPUT_TEMP_SIZE (INPUT_LEN_MAX + 1)
#define INPUT_OUT_SIZE (INPUT_LEN_MAX + 7)
#define DATE_LEN 8
// A letter is taken once its key has rested this many whole seconds.
#define KEY_COMMIT_S 2
// The boxes wait this long between two polls of an empty key pipe.
#define BOX_POLL_US 10000
#define NO_LETTER 0xFF
#define KEY_ROWS 11
#define STAR_ROW 10

static const char* const pcBar = N_("OK            <<<             >>>      CANCEL");
static const char* const pcBarOk = N_("OK                                     CANCEL");

// Multi-tap letters of the digit keys; the '*' row is set by each opening.
static char acKeyTrans2[KEY_ROWS][6] = {"0",    "1.",    "abc2", "def3",  "ghi4", "jkl5",
                                        "mno6", "pqrs7", "tuv8", "wxyz9", "@. "};

typedef struct {
    time_t rTimeKey;
    unsigned char cKeyIndex;
    unsigned char cIndex;
} tKeyInfo;

typedef struct {
    char pcInputTemp[INPUT_TEMP_SIZE];
    int iLen;
    int iCursorPos;
    int iMax;
    tTypeInputStr eType;
    tKeyInfo rKeyInfo;
} tEditState;

static void set_star_row(tTypeInputStr eType)
{
    const char* pcRow = "@.";
    if (eType == INPUTSTR_ALPHASPACE)
        pcRow = "@. ";
    else if (eType == INPUTSTR_DATE)
        pcRow = "*";
    snprintf(acKeyTrans2[STAR_ROW], sizeof acKeyTrans2[STAR_ROW], "%s", pcRow);
}

static bool is_date_field_char(char c)
{
    return (c >= '0' && c <= '9') || c == '*' || c == ' ';
}

// Only DD-MM-YY with digits, '*' or blanks in its fields is edited as a date.
static bool is_date_text(const char* pcText)
{
    if (strlen(pcText) != DATE_LEN || pcText[2] != '-' || pcText[5] != '-')
        return false;
    for (int i = 0; i < DATE_LEN; i++)
        if (i != 2 && i != 5 && !is_date_field_char(pcText[i]))
            return false;
    return true;
}

static bool is_separator(const tEditState& rEdit, int iPos)
{
    return rEdit.eType == INPUTSTR_DATE && (iPos == 2 || iPos == 5);
}

// A pending letter is taken: the cursor moves on while it stays below the maximum.
static void commit_letter(tEditState& rEdit)
{
    if (rEdit.rKeyInfo.cKeyIndex == NO_LETTER)
        return;
    rEdit.rKeyInfo.cKeyIndex = NO_LETTER;
    if (rEdit.iCursorPos + 1 < rEdit.iMax)
        rEdit.iCursorPos++;
}

static void put_at_cursor(tEditState& rEdit, char c)
{
    if (rEdit.iCursorPos >= rEdit.iMax)
        return;
    rEdit.pcInputTemp[rEdit.iCursorPos] = c;
    if (rEdit.iCursorPos == rEdit.iLen) {
        rEdit.iLen++;
        rEdit.pcInputTemp[rEdit.iLen] = '\0';
    }
}

// Whether the text holds an '@' other than the character the cursor replaces.
static bool holds_at_sign(const tEditState& rEdit)
{
    for (int i = 0; i < rEdit.iLen; i++)
        if (rEdit.pcInputTemp[i] == '@' && i != rEdit.iCursorPos)
            return true;
    return false;
}

static void multi_tap(tEditState& rEdit, int iRow, time_t rCurrent)
{
    tKeyInfo& rKey = rEdit.rKeyInfo;
    if (rKey.cKeyIndex == iRow) {
        rKey.cIndex++;
        if (acKeyTrans2[iRow][rKey.cIndex] == '\0')
            rKey.cIndex = 0;
    } else {
        commit_letter(rEdit);
        rKey.cKeyIndex = (unsigned char)iRow;
        rKey.cIndex = 0;
    }
    rKey.rTimeKey = rCurrent;
    char c = acKeyTrans2[iRow][rKey.cIndex];
    if (rEdit.eType == INPUTSTR_EMAIL && iRow == STAR_ROW && holds_at_sign(rEdit))
        c = '.';
    put_at_cursor(rEdit, c);
}

static void date_key(tEditState& rEdit, int iKey)
{
    char* pc = rEdit.pcInputTemp;
    int& iPos = rEdit.iCursorPos;
    bool bFirst = iPos == 0 || iPos == 3 || iPos == 6;
    if (iKey == '*') {
        if (bFirst) {
            pc[iPos] = '*';
            pc[iPos + 1] = '*';
            iPos++;
        } else {
            pc[iPos - 1] = '*';
            pc[iPos] = '*';
        }
    } else {
        pc[iPos] = (char)iKey;
    }
    if (iPos + 1 < rEdit.iMax)
        iPos++;
    bool bSecond = iPos == 1 || iPos == 4 || iPos == 7;
    if (iKey != '*' && bSecond && pc[iPos] == '*')
        pc[iPos] = ' ';
    if (is_separator(rEdit, iPos))
        iPos++;
}

// A field left with a blank is read as a one-digit number: "5 " and " 5" become 05.
static void date_fill_blanks(char* pcText)
{
    for (int i = 0; i < DATE_LEN; i++) {
        if (pcText[i] != ' ')
            continue;
        if (i == 0 || i == 3 || i == 6) {
            pcText[i] = '0';
        } else {
            pcText[i] = pcText[i - 1];
            pcText[i - 1] = '0';
        }
    }
}

static void key_right(tEditState& rEdit)
{
    if (rEdit.iCursorPos < rEdit.iLen && rEdit.iCursorPos < rEdit.iMax - 1) {
        rEdit.iCursorPos++;
        if (is_separator(rEdit, rEdit.iCursorPos))
            rEdit.iCursorPos++;
    }
}

static void key_left(tEditState& rEdit, bool bErase)
{
    if (rEdit.iCursorPos <= 0)
        return;
    if (bErase && rEdit.eType != INPUTSTR_DATE && rEdit.iCursorPos == rEdit.iLen)
        rEdit.pcInputTemp[--rEdit.iLen] = '\0';
    rEdit.iCursorPos--;
    if (is_separator(rEdit, rEdit.iCursorPos))
        rEdit.iCursorPos--;
}

// One key of the text box; true when the row must be drawn again.
static bool text_key(tEditState& rEdit, int iKey, time_t rCurrent)
{
    // A cursor key takes a pending letter first, as its pause would.
    switch (iKey) {
    case NUMPAD_SOFT3:
    case 'F':
        commit_letter(rEdit);
        key_right(rEdit);
        return true;
    case '<':
        commit_letter(rEdit);
        key_left(rEdit, false);
        return true;
    case NUMPAD_SOFT2:
        commit_letter(rEdit);
        key_left(rEdit, true);
        return true;
    default: break;
    }
    bool bDigit = iKey >= '0' && iKey <= '9';
    if (!bDigit && iKey != '*')
        return false;
    switch (rEdit.eType) {
    case INPUTSTR_NUMBER:
        if (!bDigit)
            return false;
        put_at_cursor(rEdit, (char)iKey);
        if (rEdit.iCursorPos + 1 < rEdit.iMax)
            rEdit.iCursorPos++;
        return true;
    case INPUTSTR_DATE: date_key(rEdit, iKey); return true;
    default: multi_tap(rEdit, bDigit ? iKey - '0' : STAR_ROW, rCurrent); return true;
    }
}

int ibRefreshCursor(int iPosX, int iPosY, int iCursorPos, bool bCusorInvert, char* pcString)
{
    char pcOut[INPUT_OUT_SIZE];
    int iLen = (int)strnlen(pcString, INPUT_LEN_MAX);

    fast_l_printf(1, iPosY, "\x01 ");
    if (bCusorInvert && iCursorPos >= 0 && iCursorPos < iLen)
        snprintf(pcOut, sizeof pcOut, "%.*s\x03%.*s    ", iCursorPos, pcString, iLen - iCursorPos,
                 pcString + iCursorPos);
    else if (bCusorInvert)
        snprintf(pcOut, sizeof pcOut, "%.*s\x03     ", iLen, pcString);
    else
        snprintf(pcOut, sizeof pcOut, "%.*s    ", iLen, pcString);
    fast_l_printf(iPosX, iPosY, pcOut);
    fb_print();
    return 0;
}

// What the row shows: a password only as '*', but for the letter still being
// tapped, which multi-tap cannot do without.
static char* shown_text(const tEditState& rEdit, char* pcShown)
{
    if (rEdit.eType != INPUTSTR_PASSWORD)
        return (char*)rEdit.pcInputTemp;
    memset(pcShown, '*', (size_t)rEdit.iLen);
    pcShown[rEdit.iLen] = '\0';
    if (rEdit.rKeyInfo.cKeyIndex != NO_LETTER && rEdit.iCursorPos < rEdit.iLen)
        pcShown[rEdit.iCursorPos] = rEdit.pcInputTemp[rEdit.iCursorPos];
    return pcShown;
}

static void refresh_row(const tEditState& rEdit, int iPosX, int iPosY, bool bCursorInvert)
{
    char acShown[INPUT_TEMP_SIZE];
    ibRefreshCursor(iPosX, iPosY, rEdit.iCursorPos, bCursorInvert, shown_text(rEdit, acShown));
    explicit_bzero(acShown, sizeof acShown);
}

// The text grows to at most INPUT_LEN_MAX characters whatever the caller
// asks, and never beyond the caller's maximum nor its buffer of uiSize bytes.
int input_box_str(char* pcTitle, char* pcInputString, size_t uiSize, int, int iLenMax, tTypeInputStr eInputStr)
{
    tEditState rEdit;
    memset(&rEdit, 0, sizeof rEdit);
    rEdit.eType = eInputStr;
    rEdit.iMax = iLenMax < INPUT_LEN_MAX ? iLenMax : INPUT_LEN_MAX;
    if (rEdit.iMax < 0)
        rEdit.iMax = 0;
    if (pcInputString && uiSize == 0)
        return 0;
    if (pcInputString && (size_t)rEdit.iMax >= uiSize)
        rEdit.iMax = (int)uiSize - 1;
    if (eInputStr == INPUTSTR_DATE) {
        if (rEdit.iMax < DATE_LEN) {
            syslog(LOG_ERR, "ERR: input_box_str date needs %d characters, has %d", DATE_LEN, rEdit.iMax);
            return 0;
        }
        rEdit.iMax = DATE_LEN;
    }
    const char* pcStart = pcInputString ? pcInputString : "";
    if (eInputStr == INPUTSTR_DATE && !is_date_text(pcStart))
        pcStart = "**-**-**";
    snprintf(rEdit.pcInputTemp, (size_t)rEdit.iMax + 1, "%s", pcStart);
    rEdit.iLen = (int)strlen(rEdit.pcInputTemp);
    rEdit.rKeyInfo.cKeyIndex = NO_LETTER;
    bool bCursorInvert = false;
    int iPosX = 30;
    int iPosY = 1;

    set_star_row(eInputStr);

    fast_text_cls();
    if (pcTitle)
        fast_l_printf_inv(1, 0, pcTitle);
    if (eInputStr == INPUTSTR_DATE) {
        fast_l_printf(50, 1, "(DD-MM-YY)");
        rEdit.iCursorPos = 0;
        iPosX = 50;
        iPosY = 2;
    } else {
        rEdit.iCursorPos = rEdit.iLen;
    }
    refresh_row(rEdit, iPosX, iPosY, false);
    if (rEdit.iCursorPos == rEdit.iMax && rEdit.iCursorPos > 0)
        rEdit.iCursorPos--;
    fast_l_printf(0, 3, gettext(rEdit.iMax == 1 ? pcBarOk : pcBar));
    fb_print();
    time_t rStart = time(nullptr);

    int iKey = 0;
    while (iKey != NUMPAD_SOFT1 && iKey != NUMPAD_SOFT4) {
        iKey = keyboard.getche_modal();
        time_t rCurrent = time(nullptr);
        // Judged by the time the key arrived, not by when the last blink ran.
        if (rEdit.rKeyInfo.cKeyIndex != NO_LETTER && rCurrent - rEdit.rKeyInfo.rTimeKey > KEY_COMMIT_S)
            commit_letter(rEdit);
        if (iKey != 0 && text_key(rEdit, iKey, rCurrent))
            refresh_row(rEdit, iPosX, iPosY, bCursorInvert);
        if (rCurrent != rStart) {
            rStart = rCurrent;
            bCursorInvert = !bCursorInvert;
            refresh_row(rEdit, iPosX, iPosY, bCursorInvert);
        }
        if (iKey == 0)
            usleep(BOX_POLL_US);
    }
    keyboard.release_notifications();

    int bOk = iKey == NUMPAD_SOFT1;
    if (bOk && eInputStr == INPUTSTR_DATE)
        date_fill_blanks(rEdit.pcInputTemp);
    if (bOk && pcInputString)
        memcpy(pcInputString, rEdit.pcInputTemp, (size_t)rEdit.iLen + 1);
    // The box's own copy of what was typed (a password) goes with it.
    explicit_bzero(&rEdit, sizeof rEdit);
    return bOk;
}

// ---- twelve-digit boxes: the address and the date and time ----

#define CELLS 12

typedef struct {
    unsigned char aucCell[CELLS];
    int iCursor;
    bool bMark;
    long lHalf;  // which half second the blink last saw
    const char* pcTitle;
    const char* const* ppcAfter;  // what follows each cell
    const char* pcBarText;
} tCellBox;

// The mark blinks on the 250th and the 750th millisecond of each second;
// a poll that passes one of them sees another half.
static bool blink_due(tCellBox& rBox)
{
    struct timeval rNow;
    gettimeofday(&rNow, nullptr);
    long lHalf = (long)((rNow.tv_sec * 1000LL + rNow.tv_usec / 1000 + 250) / 500);
    if (lHalf == rBox.lHalf)
        return false;
    rBox.lHalf = lHalf;
    return true;
}

static void start_cells(tCellBox& rBox, const char* pcTitle, const char* const* ppcAfter, const char* pcBarText)
{
    rBox.pcTitle = pcTitle;
    rBox.ppcAfter = ppcAfter;
    rBox.pcBarText = pcBarText;
    rBox.iCursor = 0;
    rBox.bMark = true;
    rBox.lHalf = -1;
    blink_due(rBox);
}

// The cells as text, each after its lead; the cursor's digit underlined.
static void cells_text(const tCellBox& rBox, char* pcOut, size_t uiSize)
{
    size_t uiUsed = 0;
    pcOut[0] = '\0';
    for (int i = 0; i < CELLS && uiUsed < uiSize; i++) {
        int iWritten = snprintf(pcOut + uiUsed, uiSize - uiUsed, "%s%d%s",
                                rBox.bMark && i == rBox.iCursor ? "\x03" : "", rBox.aucCell[i], rBox.ppcAfter[i]);
        if (iWritten < 0)
            break;
        uiUsed += (size_t)iWritten;
    }
}

static void draw_cells(const tCellBox& rBox)
{
    char acField[40];
    fast_text_cls();
    if (rBox.pcTitle)
        fast_l_printf(1, 0, rBox.pcTitle);
    cells_text(rBox, acField, sizeof acField);
    fast_l_printf(30, 1, acField);
    fast_l_printf(0, 3, gettext(rBox.pcBarText));
    fb_print();
}

// The next key, the mark blinking until it comes.
static int cells_key(tCellBox& rBox)
{
    for (;;) {
        int iKey = keyboard.getche_modal();
        if (iKey != 0)
            return iKey;
        if (blink_due(rBox)) {
            rBox.bMark = !rBox.bMark;
            draw_cells(rBox);
        }
        usleep(BOX_POLL_US);
    }
}

// A digit goes into the cell the cursor stood on, and the cursor moves on.
static void type_digit(tCellBox& rBox, int iKey)
{
    if (rBox.iCursor <= CELLS - 1)
        rBox.iCursor++;
    if (iKey >= '0' && iKey <= '9')
        rBox.aucCell[rBox.iCursor - 1] = (unsigned char)(iKey - '0');
}

static const char* const apcIpAfter[CELLS] = {"", "", ".", "", "", ".", "", "", ".", "", "", ""};

int ip_field(char* title, unsigned char* ip, bool bEdit, unsigned short uiMax)
{
    ip_field_edit(title, ip, bEdit, uiMax);
    return 0;
}

int ip_field_edit(char* title, unsigned char* ip, bool bEdit, unsigned short uiMax)
{
    tCellBox rBox;
    int iOk = 0;
    char acDigits[16];
    snprintf(acDigits, sizeof acDigits, "%03d%03d%03d%03d", ip[0], ip[1], ip[2], ip[3]);
    for (int i = 0; i < CELLS; i++)
        rBox.aucCell[i] = (unsigned char)(acDigits[i] - '0');
    start_cells(rBox, title, apcIpAfter, bEdit ? pcBar : N_("              <<<             >>>      Return"));
    // An octet never exceeds 255, whatever maximum the caller gives.
    unsigned int uiLimit = uiMax < 255 ? uiMax : 255;

    draw_cells(rBox);
    for (;;) {
        int iKey = cells_key(rBox);
        if (iKey == NUMPAD_SOFT4)
            break;
        if (iKey == NUMPAD_SOFT1 && bEdit) {
            unsigned int auiOctet[4];
            bool bZero = true;
            bool bOk = true;
            for (int i = 0; i < 4; i++) {
                auiOctet[i] = 100u * rBox.aucCell[3 * i] + 10u * rBox.aucCell[3 * i + 1] + rBox.aucCell[3 * i + 2];
                bOk = bOk && auiOctet[i] <= uiLimit;
                bZero = bZero && auiOctet[i] == 0;
            }
            if (bOk && !bZero) {
                for (int i = 0; i < 4; i++)
                    ip[i] = (unsigned char)auiOctet[i];
                iOk = 1;
                break;
            }
            char acWrong[80];
            snprintf(acWrong, sizeof acWrong, gettext("\x01Wrong %s"), title ? title : "");
            assert_lcd(acWrong);
            rBox.iCursor = 0;
        } else if (iKey == '<' || iKey == NUMPAD_SOFT2) {
            if (rBox.iCursor > 0)
                rBox.iCursor--;
        } else if (iKey == NUMPAD_SOFT3 || iKey == 'F') {
            if (rBox.iCursor <= CELLS - 1)
                rBox.iCursor++;
        } else if (bEdit && iKey >= '0' && iKey <= '9') {
            type_digit(rBox, iKey);
        }
        draw_cells(rBox);
    }
    keyboard.release_notifications();
    return iOk;
}

static const char* const apcTimeAfter[CELLS] = {"", "-", "", "-", "", " ", "", ":", "", ":", "", ""};

size_t clean_strftime(char* s, size_t max, const char* fmt, const struct tm* tm)
{
    return strftime(s, max, fmt, tm);
}

int local_time_of(const int aiField[6], struct tm* prTm, time_t* prResult)
{
    struct tm& rTm = *prTm;
    memset(&rTm, 0, sizeof rTm);
    rTm.tm_mday = aiField[0];
    rTm.tm_mon = aiField[1] - 1;
    rTm.tm_year = aiField[2] + 100;
    rTm.tm_hour = aiField[3];
    rTm.tm_min = aiField[4];
    rTm.tm_sec = aiField[5];
    rTm.tm_isdst = -1;
    struct tm rCheck = rTm;
    *prResult = mktime(&rCheck);
    if (*prResult < 0)
        return -1;
    bool bSame = rCheck.tm_mday == rTm.tm_mday && rCheck.tm_mon == rTm.tm_mon && rCheck.tm_year == rTm.tm_year &&
                 rCheck.tm_hour == rTm.tm_hour && rCheck.tm_min == rTm.tm_min && rCheck.tm_sec == rTm.tm_sec;
    return bSame ? 0 : -1;
}

static bool cells_time(const tCellBox& rBox, struct tm& rTm, time_t& rResult)
{
    const unsigned char* puc = rBox.aucCell;
    int aiField[6];
    for (int i = 0; i < 6; i++)
        aiField[i] = 10 * puc[2 * i] + puc[2 * i + 1];
    return local_time_of(aiField, &rTm, &rResult) == 0;
}

time_t time_field(char* title, long*)
{
    tCellBox rBox;
    time_t rNow = time(nullptr);
    struct tm rLocal;
    char acDigits[16];
    localtime_r(&rNow, &rLocal);
    clean_strftime(acDigits, sizeof acDigits, "%d%m%y%H%M", &rLocal);
    for (int i = 0; i < 10; i++)
        rBox.aucCell[i] = (unsigned char)(acDigits[i] - '0');
    rBox.aucCell[10] = 0;
    rBox.aucCell[11] = 0;
    start_cells(rBox, title, apcTimeAfter, pcBar);

    time_t rResult = -1;
    draw_cells(rBox);
    for (;;) {
        int iKey = cells_key(rBox);
        if (iKey == NUMPAD_SOFT4)
            break;
        if (iKey == NUMPAD_SOFT1) {
            struct tm rTm;
            if (!cells_time(rBox, rTm, rResult)) {
                rResult = -1;
                break;
            }
            // A clock chip that refuses the date or the time is no success.
            if (setdate((unsigned char)rTm.tm_mday, (unsigned char)rTm.tm_mon, (unsigned char)rTm.tm_year) < 0 ||
                settime((unsigned char)rTm.tm_hour, (unsigned char)rTm.tm_min, (unsigned char)rTm.tm_sec) < 0)
                rResult = -1;
            break;
        }
        if (iKey == '<' || iKey == NUMPAD_SOFT2)
            rBox.iCursor = rBox.iCursor > 0 ? rBox.iCursor - 1 : CELLS - 1;
        else if (iKey == NUMPAD_SOFT3 || iKey == 'F')
            rBox.iCursor = rBox.iCursor <= CELLS - 2 ? rBox.iCursor + 1 : 0;
        else
            type_digit(rBox, iKey);
        draw_cells(rBox);
    }
    keyboard.release_notifications();
    return rResult;
}
