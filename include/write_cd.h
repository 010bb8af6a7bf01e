#ifndef WRITE_CD_H
#define WRITE_CD_H

// Burns the latest recording to a CD.
int cdw_write_latest_to_cd(void* pArg);
// The disc status code: -10 drive error, -2 tray open, -1 no disc, 0 blank,
// 100 audio, 101-105 data.
int cd_info();
// Builds and shows the CD tools page.
int cdw_tools_wrapper(void* pvData);

// The Burn CD page for the list.
class linkedlist;
int cd_write_list(linkedlist* prCDList);

#endif
