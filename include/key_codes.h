// The bytes of the key pipe: the keypad's keys and other programs' notifications.
#ifndef KEY_CODES_H
#define KEY_CODES_H

// Soft keys, one per label of the bar on row 3.
#define NUMPAD_SOFT1 0x21
#define NUMPAD_SOFT2 0x40
#define NUMPAD_SOFT3 0x24
#define NUMPAD_SOFT4 0x25
// Keys beyond the printable ones.
#define NUMPAD_CD 0x83
#define NUMPAD_DELETE 0x84
#define NUMPAD_USBLIST 0x85
#define NUMPAD_CDLIST 0x86
#define NUMPAD_PLAYLIST 0x87
#define NUMPAD_MENU 0x88
#define NUMPAD_DICTATION 0x89
#define NUMPAD_CONFERENCE 0x8A
// Transport key bytes, also injected by the serial-control poll.
#define NUMPAD_PLAY 0xD0
#define NUMPAD_RECORD 0xD2
#define NUMPAD_STOP 0xD3
// Notification bytes of other programs of the device.
#define NUMPAD_RELOAD_CONFIG 0xDE
#define NUMPAD_DHCP_OK 0xF0
#define NUMPAD_DHCP_FAILED 0xF1

#endif  // KEY_CODES_H
