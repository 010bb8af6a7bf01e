#ifndef SETTINGS_H
#define SETTINGS_H

int settings_language(int iArgument);

#endif
