#ifndef UPDATE_H
#define UPDATE_H

// Installs an update archive and reboots; 0 when it cannot be opened.
int update_install(char* pcFile);
// The update-source bar: 1 USB stick, 2 CD, 3 web.
int update_do_wrapper(void* pArg);

#endif
