#ifndef HOME_H
#define HOME_H

int update_dummy(void* pArg);
int info_timeout(void* pArg);

#endif
