#ifndef MAD_PLAY_H
#define MAD_PLAY_H

long mad_init_codec(void* pFile, void* pcPin);
int mad_close_codec(void* pArg);
int mad_keytimeout(void* pArg);
// The speed keys while playing.
int mad_handle_key(char c);

#endif
