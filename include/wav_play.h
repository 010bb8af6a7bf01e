#ifndef WAV_PLAY_H
#define WAV_PLAY_H

long wav_init_codec(void* pFile, void* pcPin);
int wav_close_codec(void* pArg);

#endif
