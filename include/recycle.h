#ifndef RECYCLE_H
#define RECYCLE_H

int recycle_get(void* pArg);
int recycle_delete(void* pArg);

#endif
