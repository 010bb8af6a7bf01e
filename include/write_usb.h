#ifndef WRITE_USB_H
#define WRITE_USB_H

// Copies the latest recording to a USB stick.
int write_latest_to_usb(void* pArg);

#endif
