// A mark of a compressed recording.
#ifndef MP3_MARK_H
#define MP3_MARK_H

// One mark of a compressed recording: the 1-based frame it marks and its id.
typedef struct tMark {
    struct tMark* prNext;
    unsigned char ucID;
    unsigned long uilLocation;
} tMark;

#endif
