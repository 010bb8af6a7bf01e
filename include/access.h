#ifndef ACCESS_H
#define ACCESS_H

// Asks for the menu password: 1 when it matches, 0 otherwise or on CANCEL.
int security_password_check(void* pArg);

#endif
