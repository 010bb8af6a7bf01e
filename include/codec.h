#ifndef CODEC_H
#define CODEC_H

#include <string>

typedef long (*codec_init_fp)(void* pFile, void* pcPin);
typedef int (*codec_close_fp)(void* pArg);

// The registry of players by file extension.
class codec {
public:
    int codec_register(std::string sExtension, std::string sName, codec_init_fp pInit, codec_close_fp pClose);
};

extern codec zq80_codex;

// What the running player exposes to the home screen.
typedef struct {
    int percent_complete;
    int time_complete;  // seconds
    int iAdd;
    bool bEnd;
    int (*codec_stop)(void*);                 // null when no player runs
    int (*codec_pos)(int* piPercent, int* piSeconds);
} codec_play_info_T;

extern codec_play_info_T codec_play_info;

#endif
