#include "playmode.h"
#include "record.h"

time_t start_of_recording = 0;
tInfoRecPause rInfoRecPause = {0, 0};

int start_recording(void*) { return 0; }

int mpeg_mode2rate(char cMode)
{
    switch (cMode) {
    case 1: case 6: return 192;
    case 2: case 7: return 128;
    case 3: case 8: return 96;
    case 4: case 9: return 64;
    case 5: return 320;
    default: return 0;
    }
}
