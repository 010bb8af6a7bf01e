// A compressed file played with the transport keys: the tag, the search for
// the first frame, the refills, the marks, the seeks and the positions
// shown. The first bytes are the keys, one a decoder callback, the rest the
// file.
#include <string.h>

#include "codec.h"
#include "fuzz.h"
#include "mad_play.h"
#include "playmode.h"
#include "scheduler.h"

static uint8_t aucKeys[8];
static unsigned int uiCalls;

static void check_position()
{
    int iPercent = -1, iSeconds = -1;
    mad_play_pos(&iPercent, &iSeconds);
    if (iPercent != -1)
        FUZZ_CHECK(iPercent >= 0 && iPercent <= 100);
    if (iSeconds != -1)
        FUZZ_CHECK(iSeconds >= 0);
}

// Runs in every decoder callback.
static int keys(void*)
{
    if (mad_play_data.fd < 0)
        return 0;
    switch (aucKeys[uiCalls++ % 8] % 8) {
    case 4: mad_fwd_key_handler(nullptr); break;
    case 5: mad_rev_key_handler(nullptr); break;
    case 6: check_position(); break;
    case 7: mad_handle_key((char)('1' + uiCalls % 3)); break;
    default: break;
    }
    FUZZ_CHECK(mad_play_data.uiStartPos <= mad_play_data.file_size);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    static bool bOnce = false;
    fuzz_board_once(false);
    if (!bOnce) {
        bOnce = true;
        def_task.create(keys, 0);
    }
    FuzzInput rIn{pucData, uiSize};
    for (uint8_t& uc : aucKeys)
        uc = rIn.byte();
    uiCalls = 0;
    const char* pcFile = "/recordings/fuzz.mp3";
    fuzz_write_file(pcFile, rIn.pucData, rIn.uiSize);
    playmode = PLAYMODE_IDLE;
    rPlayInfo.ePlayType = PT_DIRECT;
    codec_task_fp pfDrain = codec_task_of(mad_init_codec((void*)pcFile, nullptr));
    FUZZ_CHECK(mad_play_data.uiStartPos <= mad_play_data.file_size);
    for (const tMark* prMark = prListMark; prMark != nullptr; prMark = prMark->prNext)
        FUZZ_CHECK(prMark->ucID < 255);
    for (int i = 0; pfDrain != nullptr && i < 1000 && pfDrain(nullptr) == 0; i++) {
    }
    if (mad_play_data.fd >= 0)
        mad_close_codec(nullptr);
    FUZZ_CHECK(mad_play_data.fd == -1);
    return 0;
}
