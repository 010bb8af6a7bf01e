#ifndef HOME_H
#define HOME_H

int update_dummy(void* pArg);
int info_timeout(void* pArg);
// Posts a text to the info line of the home screen.
int update_info(unsigned short usColumn, unsigned short usPriority, int iLifetime, const char* pcText);
int do_info_back(void* pArg);

#endif
