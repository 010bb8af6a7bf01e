// Modal entry boxes: text, address, date and time.
#ifndef USER_INPUT_BOX_H
#define USER_INPUT_BOX_H

#include <stddef.h>
#include <time.h>

// The kind of text the text box takes.
typedef enum {
    INPUTSTR_NUMBER = 0,      // digits only
    INPUTSTR_ALPHA = 1,       // multi-tap letters, digits, '@' and '.'
    INPUTSTR_ALPHASPACE = 2,  // as INPUTSTR_ALPHA, with a blank on '*'
    INPUTSTR_EMAIL = 3,       // as INPUTSTR_ALPHA, at most one '@'
    INPUTSTR_DATE = 4,        // DD-MM-YY, a field may be "**" (any)
    INPUTSTR_PASSWORD = 5,    // as INPUTSTR_ALPHA, drawn as '*' but for the letter being tapped
} tTypeInputStr;

// Modal text box: 1 on OK with the text copied into pcInputString (uiSize
// bytes, the text at most uiSize - 1 characters), 0 on CANCEL with
// pcInputString unchanged.
int input_box_str(char* pcTitle, char* pcInputString, size_t uiSize, int iLenMin, int iLenMax, tTypeInputStr eInputStr);
int ibRefreshCursor(int iPosX, int iPosY, int iCursorPos, bool bCusorInvert, char* pcString);
// Modal address box: ip's four octets are written back only after OK; 0 always.
int ip_field(char* title, unsigned char* ip, bool bEdit, unsigned short uiMax);
// Modal date and time box: sets the real-time clock and returns the calendar
// time, or -1 after CANCEL or for an impossible date (clock untouched).
time_t time_field(char* title, long* time_);
// Day, month, two-digit year (20YY), hour, minute and second as a local time
// into *prTm and *prResult: 0, or -1 when they name no such moment (31-02, an
// hour of 24), which mktime would quietly move elsewhere.
int local_time_of(const int aiField[6], struct tm* prTm, time_t* prResult);
size_t clean_strftime(char* s, size_t max, const char* fmt, const struct tm* tm);

// The address box of ip_field, telling how it was left: 1 after OK (octets
// written back), 0 after CANCEL or Return.
int ip_field_edit(char* title, unsigned char* ip, bool bEdit, unsigned short uiMax);

#endif
