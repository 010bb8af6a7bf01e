#ifndef PRESET_H
#define PRESET_H

// The active mode: 1 conference, 2 dictation.
extern int apparatus_mode;

int init_preset(int iPreset);

#endif
