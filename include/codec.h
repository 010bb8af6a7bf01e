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

#endif
