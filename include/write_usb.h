#ifndef WRITE_USB_H
#define WRITE_USB_H

// Copies the latest recording to a USB stick.
int write_latest_to_usb(void* pArg);

// Copies every entry's file of the list to the stick.
class linkedlist;
int usb_write_list(linkedlist* prUSBList);

#endif
