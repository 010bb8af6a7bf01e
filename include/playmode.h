#ifndef PLAYMODE_H
#define PLAYMODE_H

// What the device is doing right now; read by the scheduler, the audio pump,
// the home screen and the key dispatcher.
constexpr int PLAYMODE_PLAYING     = 1;
constexpr int PLAYMODE_PLAY_PAUSED = 2;
constexpr int PLAYMODE_RECORDING   = 3;
constexpr int PLAYMODE_REC_PAUSED  = 4;
constexpr int PLAYMODE_IDLE        = 5;

extern int playmode;

// Where the playback came from; decides what follows its end.
typedef enum { PT_IDLE = 0, PT_DIRECT = 1, PT_DB = 2, PT_LIST = 3 } tPlayType;

typedef struct {
    tPlayType ePlayType;
    unsigned int uiIndex;
} tPlayInfo;

extern tPlayInfo rPlayInfo;
extern int player_tid;

// Plays the file most recently recorded or played.
int play_latest_recording(void* pArg);
int do_play_next(void* pvData);
int stop_playback(void* pArg);

#endif // PLAYMODE_H
