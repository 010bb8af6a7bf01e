// The registry of players by file extension, and the running player's progress.
#ifndef CODEC_H
#define CODEC_H

#include <string>

// A codec's start answers its task function (as a long, see
// codec_task_result) or one of these codes.
constexpr long CODEC_ERR_NO_DEVICE = -1;   // card device, file or sound device not open
constexpr long CODEC_ERR_NO_CARD = -2;     // scrambled file, no card in the reader
constexpr long CODEC_ERR_PIN_NEEDED = -3;  // the file's card, but no PIN given
constexpr long CODEC_ERR_WRONG_CARD = -4;  // another card than the file's
constexpr long CODEC_ERR_PIN_FAILED = -5;  // the card refused the PIN
constexpr long CODEC_ERR_BAD_FILE = -6;    // no audio the player or the device can play

typedef int (*codec_task_fp)(void* pArg);
typedef long (*codec_init_fp)(void* pFile, void* pcPin);
typedef int (*codec_close_fp)(void* pArg);

// A task function as a codec result, and back: null for 0 and the codes.
long codec_task_result(codec_task_fp pfTask);
codec_task_fp codec_task_of(long lResult);

// One entry of the registry ring.
class codec_node {
public:
    codec_node* next = nullptr;
    codec_node* prev = nullptr;
    std::string name;
    std::string extension;  // without the dot, case-sensitive
    codec_init_fp init = nullptr;
    codec_close_fp close = nullptr;
};

// The registry of players by file extension. All registrations come before
// the first lookup: a node is linked in after the cursor.
class codec {
public:
    codec_node* start = nullptr;
    codec_node* last = nullptr;
    codec_node* current = nullptr;

    codec() = default;
    ~codec();
    codec(const codec&) = delete;
    codec& operator=(const codec&) = delete;
    int codec_register(std::string sExtension, std::string sName, codec_init_fp pInit, codec_close_fp pClose);
    codec_init_fp codec_find(std::string sExtension);
};

extern codec zq80_codex;

// Starts the player for a file: its task function (as a long), a code
// above, or 0 when the file cannot be opened or no codec plays it; a path
// that is no regular file (a FIFO, a folder) is CODEC_ERR_BAD_FILE.
long init_codec_for_file(std::string sFile, char* pcPin);

// What the running player exposes to the home screen.
typedef struct {
    int percent_complete;
    int time_complete;  // seconds
    int iAdd;
    bool bEnd;
    int (*codec_stop)(void*);  // null when no player runs
    int (*codec_pos)(int* piPercent, int* piSeconds);
} codec_play_info_T;

extern codec_play_info_T codec_play_info;

#endif
