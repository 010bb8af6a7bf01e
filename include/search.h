#ifndef SEARCH_H
#define SEARCH_H

int search_load(void* pArg);
int return_cd(void* pArg);
int search_recordings_wrapper(void* pArg);

#endif
