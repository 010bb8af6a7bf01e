#ifndef WRITE_EMAIL_H
#define WRITE_EMAIL_H

// Sends the latest recording by e-mail.
int write_latest_to_email(void* pArg);

#endif
