#ifndef UPDATE_H
#define UPDATE_H

// Installs an update archive and reboots; 0 when it cannot be opened.
int update_install(char* pcFile);

#endif
