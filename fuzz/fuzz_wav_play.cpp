// A WAV file played with the transport keys: its header, the positions shown
// and the seeks. The first bytes are the keys, the rest the file.
#include <string.h>

#include "codec.h"
#include "fuzz.h"
#include "playmode.h"
#include "wav_play.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    fuzz_board_once(false);
    FuzzInput rIn{pucData, uiSize};
    // Each step uses one of these bytes in turn, cycling every 8 steps: 4, 5 and 6 modulo 8 are
    // forward, reverse and pause, and any other value runs the codec one step.
    uint8_t aucKeys[8];
    for (uint8_t& uc : aucKeys)
        uc = rIn.byte();
    const char* pcFile = "/recordings/fuzz.wav";
    fuzz_write_file(pcFile, rIn.pucData, rIn.uiSize);
    playmode = PLAYMODE_IDLE;
    rPlayInfo.ePlayType = PT_DIRECT;
    // A header the codec refuses ends the run with nothing open.
    if (codec_task_of(wav_init_codec((void*)pcFile, nullptr)) == nullptr)
        return 0;
    for (int iStep = 0; iStep < 600 && wav_play_data.fd >= 0; iStep++) {
        switch (aucKeys[iStep % 8] % 8) {
        case 4: wav_fwd_key_handler(nullptr); break;
        case 5: wav_rev_key_handler(nullptr); break;
        case 6:
            // Pausing and reopening happen only in the first 300 steps, so the second half only
            // plays and seeks.
            if (iStep < 300) {
                wav_play_pause(nullptr);
                FUZZ_CHECK(playmode == PLAYMODE_PLAY_PAUSED);
                if (codec_task_of(wav_init_codec((void*)pcFile, nullptr)) == nullptr)
                    return 0;
            }
            break;
        default: wav_run_codec(nullptr); break;
        }
        int iPercent = -1, iSeconds = -1;
        wav_play_pos(&iPercent, &iSeconds);
        // A percentage of -1 means no position is shown, and the remaining checks are skipped.
        if (iPercent == -1)
            continue;
        FUZZ_CHECK(iPercent >= 0 && iPercent <= 100);
        FUZZ_CHECK(iSeconds >= 0);
        // The audio lies inside the file; the time shown inside the audio.
        FUZZ_CHECK(wav_play_data.data_start <= wav_play_data.data_end);
        FUZZ_CHECK(wav_play_data.data_end <= wav_play_data.file_size);
        FUZZ_CHECK(wav_play_data.current_pos >= wav_play_data.data_start);
        // This is the number of bytes per second: 44100 Hz, 2 channels and 16 bits give 176400, so
        // showing 3 seconds needs at least 529200 bytes of audio. It is computed in 64 bits so the
        // product cannot overflow.
        unsigned long long ullRate =
            (unsigned long long)wav_play_data.samplerate * wav_play_data.channels * (wav_play_data.bits / 8u);
        if (ullRate > 0)
            FUZZ_CHECK((unsigned long long)iSeconds * ullRate <= wav_play_data.data_end - wav_play_data.data_start);
    }
    // Close the file if playback left it open; either way the descriptor must end as -1.
    if (wav_play_data.fd >= 0)
        wav_close_codec(nullptr);
    FUZZ_CHECK(wav_play_data.fd == -1);
    return 0;
}
