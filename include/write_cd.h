#ifndef WRITE_CD_H
#define WRITE_CD_H

// Progress callback of doPipeRead: gets the buffer holding what it kept last
// time followed by the newly read text, returns how many bytes of unfinished
// text it left at the buffer's start.
typedef int (*tPipeCallBack)(void* pvArg, char* pcBuffer);

// Runs a shell command and feeds its standard output to the callback, chunk
// by chunk, until the output ends (0) or the stop key is pressed (-2); -1
// when the command cannot be started. The command's wait status (as system()
// gives it, -1 when unknown) is left in iPipeReadStatus.
int doPipeRead(char* prFncExec, tPipeCallBack prCallBack, void* pvArg, char* pcBuffer, int iBufLen);
extern int iPipeReadStatus;

// Burns the latest recording to a CD.
int cdw_write_latest_to_cd(void* pArg);
// The disc status code: -10 drive error, -2 tray open, -1 no disc, 0 blank,
// 100 audio, 101-105 data.
int cd_info();
// Builds and shows the CD tools page.
int cdw_tools_wrapper(void* pvData);

#endif
