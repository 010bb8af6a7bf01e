// E-mail export of the latest recording.
#ifndef WRITE_EMAIL_H
#define WRITE_EMAIL_H

// The request of one sending: the fields belong to the handler's frame.
typedef struct {
    char* pcEMail;    // the address: typed in a field of 64 characters, or the stored one
    char* pcSubject;  // the subject, a field of 128 characters
} tMailInfo;

// Sends the latest recording by e-mail: asks for address and subject, then
// sends with nail in a child task. 0, so that the page is redrawn.
int write_latest_to_email(void* pArg);
// The child task's worker: vParam is a tMailInfo; its result (0 sent) also
// goes to iZQ80CloneRet.
int email_send(void* vParam);

#endif
