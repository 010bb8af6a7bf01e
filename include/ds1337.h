#ifndef DS1337_H
#define DS1337_H

int sync_from_ds1337();

#endif
