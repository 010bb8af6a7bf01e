#ifndef WRITE_CD_H
#define WRITE_CD_H

// Burns the latest recording to a CD.
int cdw_write_latest_to_cd(void* pArg);

#endif
