// The keypad and LCD of the units under test, as a user meets them.
#ifndef TESTS_PANEL_FIXTURE_H
#define TESTS_PANEL_FIXTURE_H

#include <string>

// Queues key bytes on the keypad as presses, in order.
void press(const std::string& sKeys);
// The LCD's text buffer as its four rows read, each ended by a newline.
std::string lcd_rows();

#endif
