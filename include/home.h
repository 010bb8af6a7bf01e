// The home screen and its info line.
#ifndef HOME_H
#define HOME_H

// The one pending text of the home screen's info line (row 3).
typedef struct {
    char acInfoLine[64];  // empty: nothing pending
    unsigned short usPrio;
    unsigned short usX;  // column on row 3
} tMainInfo;

extern tMainInfo rMainInfo;

int update_dummy(void* pArg);
int info_timeout(void* pArg);
// Posts a text to the info line of the home screen.
int update_info(unsigned short usColumn, unsigned short usPriority, int iLifetime, const char* pcText);
// The clock line; pcBuffer holds at least 100 bytes.
void get_time_string(char* pcBuffer);

// Label-4 handlers of the home screen's recording and playback bars.
int do_listen(void* pArg);
int do_mute(void* pArg);
int do_info(void* pArg);
int do_info_back(void* pArg);
// "Info" of the recycle-bin bar.
int do_recycle_info(void* pArg);

#endif
