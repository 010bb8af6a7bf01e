#ifndef LIST_H
#define LIST_H

// The play, USB and CD queues.
typedef enum { LIST_PLAY = 0, LIST_USB = 1, LIST_CD = 2 } tListType;

int list_append(tListType eList, int iRecId);
int list_show(tListType eList);
int list_handlekey(char cKey);

#endif
