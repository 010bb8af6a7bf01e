// Modal entry boxes: text, address, date and time.
#include "user_input_box.h"

// Until the boxes are built every box answers CANCEL: nothing is changed.
int input_box_str(char*, char*, int, int, tTypeInputStr) { return 0; }

int ibRefreshCursor(int, int, int, bool, char*) { return 0; }

int ip_field(char*, unsigned char*, bool, unsigned short) { return 0; }

time_t time_field(char*, long*) { return -1; }

size_t clean_strftime(char* s, size_t max, const char* fmt, const struct tm* tm) { return strftime(s, max, fmt, tm); }
