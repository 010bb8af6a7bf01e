// The play, USB and CD queues and their list pages.
#ifndef LIST_H
#define LIST_H

// The play, USB and CD queues: each recording's place in a queue is a
// position column of its catalogue row, 1..n in order, 0 or null for none.
typedef enum { LIST_PLAY = 0, LIST_USB = 1, LIST_CD = 2 } tListType;

int list_append(tListType eList, int iRecId);
// Shows the queue in the browser with its action bar; the number of entries.
int list_show(tListType eList);
// '2' and '8' move the selected entry of a shown queue; non-zero on a move.
int list_handlekey(char cKey);
// Closes the gaps that rows removed from the catalogue left in every queue.
int list_renumber_all();

// Handlers of the queue pages.
int list_delete(void* pArg);
int list_clear(void* pArg);
int list_dousb(void* pArg);
int list_docd(void* pArg);
int list_doplay(void* pArg);
int list_wrapper(void* pArg);

#endif
