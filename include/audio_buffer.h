#ifndef AUDIO_BUFFER_H
#define AUDIO_BUFFER_H

int audio_player_recorder(void* pArg);
int audio_timeout(void* pArg);

#endif
