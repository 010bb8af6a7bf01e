// The search by date, and the reload of the browser's last view.
#ifndef SEARCH_H
#define SEARCH_H

#include "filelists.h"

// The browser's date filter; it keeps the last search between uses.
extern tSearchInfo rSearchInfo;

// Modes (the handler argument): 0, 3 keep the list and show it again; 4 as
// well, then plays the next entry; 5 the recycle bin; 1, 2, 6 and above the
// search result. The number of entries shown.
#define SEARCH_KEEP 0
#define SEARCH_FOUND 1
#define SEARCH_EXPORT_RETURN 3
#define SEARCH_NEXT 4
#define SEARCH_BIN 5
#define SEARCH_LIST 6
int search_load(void* pArg);
int return_cd(void* pArg);
// The browser's bar: the first key, "Down", " Up " and the last key.
void browser_bar(const char* pcFirst, tMenuHandler pfFirst, tMenuHandler pfLast);
// The date dialog of the search key.
int search_recordings_wrapper(void* pArg);

#endif
