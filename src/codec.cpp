#include "codec.h"

codec zq80_codex;
codec_play_info_T codec_play_info;

int codec::codec_register(std::string, std::string, codec_init_fp, codec_close_fp) { return 0; }
