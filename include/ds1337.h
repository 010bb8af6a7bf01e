// The real-time clock: its requests and the calls that set and read it.
#ifndef DS1337_H
#define DS1337_H

// Requests on /dev/time, each with a pointer to one 32-bit word.
// Set: time = second | minute << 8 | hour << 16,
//      date = day | month (1-12) << 8 | year since 1900 << 16.
// Get: time = hour | minute << 8 | second << 16,
//      date = day | month (1-12) << 8 | year since 2000 << 16.
#define DS1337_SET_TIME 0x8004FA01UL
#define DS1337_SET_DATE 0x8004FA02UL
#define DS1337_GET_TIME 0x8004FA03UL
#define DS1337_GET_DATE 0x8004FA04UL

int settime(unsigned char ucHour, unsigned char ucMinute, unsigned char ucSecond);
int setdate(unsigned char ucDay, unsigned char ucMonth0, unsigned char ucYear1900);
int sync_from_ds1337();

#endif
