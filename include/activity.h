// The activity word: what the device is doing right now.
#ifndef ACTIVITY_H
#define ACTIVITY_H

// Set by recording and playback control; read by the scheduler, the audio
// pump, the disk watchdog, the home screen and the key dispatcher.
constexpr int PLAYMODE_PLAYING = 1;
constexpr int PLAYMODE_PLAY_PAUSED = 2;
constexpr int PLAYMODE_RECORDING = 3;
constexpr int PLAYMODE_REC_PAUSED = 4;
constexpr int PLAYMODE_IDLE = 5;

// Defined with playback control (main_play.cpp).
extern int playmode;

#endif  // ACTIVITY_H
