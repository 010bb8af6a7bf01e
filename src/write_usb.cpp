#include "write_usb.h"

int write_latest_to_usb(void*) { return 0; }

int usb_write_list(linkedlist*) { return 0; }
