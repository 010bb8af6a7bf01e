// Compressed playback through libmad: the player's state and its transport keys.
#ifndef MAD_PLAY_H
#define MAD_PLAY_H

#include "mp3_mark.h"

// The compressed file being played. Positions and sizes are 64-bit so that
// hours-long recordings keep their time on the 32-bit board too.
typedef struct {
    int fd;                     // -1 when closed
    int dsp_fd;                 // -1 once the playback has ended
    unsigned short bEncrypted;  // frames scrambled with the card
    unsigned long long file_size;
    unsigned long long ulCurrentFilepos;  // read position after the first frame's offset
    unsigned long long ulAdd;             // seconds before the last device reset
    unsigned long long current_pos;       // samples per channel decoded since the start
    unsigned int samplerate;              // output rate given to the device
    unsigned int kbps;                    // bit/s of the last decoded frame
    unsigned char channels;
    unsigned char bits;
    unsigned int framelength;         // samples per channel of the last frame
    unsigned short usMP3Framelength;  // bytes of one stored frame
    unsigned int uiFrameIndex;        // next stored frame to read
    unsigned long long uiStartPos;    // offset of the first frame in the file
    unsigned int uiAdjustIndex;       // seek step multiplier
} mad_play_data_T;

extern mad_play_data_T mad_play_data;

// Shared with the transport keys; read by the next decoder callback or poll.
extern int retval;  // 0 go on, 16 stop the decoder
extern int bStop;
extern int bAlmost;
extern unsigned short usPlayState;     // 4 started, 2 paused, 1 draining, 0 next entry begun
extern unsigned long long ulPausePos;  // frame a paused playback resumes at
extern unsigned int uiStopAdd;         // drain reserve in bytes
extern int iPsPerc, iPsTime;           // position frozen at a pause
extern unsigned int uiSampleRateSet;   // rate asked for by a speed key, 0 none
extern int iFwdKey;                    // polls left that report the offset only
extern tMark* prListMark;              // marks of the file being played, tag order

// Reads the tag, checks card and PIN, sets up the device and decodes the
// whole file before it returns: a codec result (the drain task or -1 .. -5).
long mad_init_codec(void* pFile, void* pcPin);
// The drain task: 0 while sound is still queued, -1 when the playback is over.
int mad_run_codec(void* pArg);
// Null: the stop key or a new codec. Non-null: the end of the data.
int mad_close_codec(void* pArg);
int mad_play_pos(int* piPercent, int* piSeconds);

// Transport keys while a compressed file plays.
int mad_pause_key_handler(void* pArg);
int mad_fwd_key_handler(void* pArg);
int mad_rev_key_handler(void* pArg);
int mad_ffd_key_handler(void* pArg);
int mad_keytimeout(void* pArg);
// The speed keys while playing.
int mad_handle_key(char c);

#endif
