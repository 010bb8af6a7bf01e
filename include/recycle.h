// The recycle bin, and deleting recordings for good.
#ifndef RECYCLE_H
#define RECYCLE_H

#include <string>

#include "linkedlist.h"

// Deleting recordings: into the recycle bin "/recordings/trash" and back, or
// for good. Each acts on the cursor entry of menu_browser.
int delete_recording(void* pArg);  // asks, then recycle_put
int recycle_put(void* pArg);
int recycle_delete(void* pArg);  // asks, then delete_doit
int delete_doit(void* pArg);
int recycle_get(void* pArg);
// Moves the file /recordings/NAME into the recycle bin, never over a file
// there; 0, else -1 with errno.
int recycle_file_in(const std::string& sName);

// A yes/no page: the question, an optional second line, "Yes" and "No".
int question_page(const char* pcQuestion, const char* pcName, tMenuHandler pfYes, tMenuHandler pfNo);

#endif
