// The MPEG compression page of an audio preset.
#include "menu_bitrate.h"

#include <stdint.h>
#include <stdio.h>

#include "ini_config.h"
#include "menu.h"
#include "menu_declarations.h"
#include "preset.h"
#include "settings.h"

// The mode read from the selected preset at the last build of the page; a row's mark depends on it
// alone, never on what the live configuration uses.
unsigned char ucComressionRate = 0;

typedef struct {
    const char* pcName;
    unsigned char ucMode;
    tMenuHandler pfHandler;
} tCompressionEntry;

// Rows appear on the page in this order, stereo before mono; each label's %c takes the mark, and
// each handler stores the mode number of its own row.
static const tCompressionEntry arCompression[] = {
    {"%c 320 Kbps stereo", 5, set_comp_rate_320_stereo}, {"%c 192 Kbps stereo", 6, set_comp_rate_192_stereo},
    {"%c 128 Kbps stereo", 7, set_comp_rate_128_stereo}, {"%c 96  Kbps stereo", 8, set_comp_rate_96_stereo},
    {"%c 64  Kbps stereo", 9, set_comp_rate_64_stereo},  {"%c 192 Kbps mono", 1, set_comp_rate_192_mono},
    {"%c 128 Kbps mono", 2, set_comp_rate_128_mono},     {"%c 96  Kbps mono", 3, set_comp_rate_96_mono},
    {"%c 64  Kbps mono", 4, set_comp_rate_64_mono},
};

int compression_setup_menu_wrapper(void*)
{
    char acEntry[32];

    // Read again at each build, so a mode stored a moment ago is the one marked when the page is
    // drawn anew.
    ucComressionRate = (unsigned char)get_ini_int_preset(select_audio_preset, "master_compression_mode");
    menu_options_third.clear();
    for (const tCompressionEntry& rEntry : arCompression) {
        // Only the row whose mode equals the stored one gets the set mark; the buffer cuts any
        // longer label.
        snprintf(acEntry, sizeof acEntry, rEntry.pcName, settings_mark(rEntry.ucMode == ucComressionRate));
        menu_options_third.add(acEntry, rEntry.pfHandler);
    }
    menu_show(menu_options_third, bottom_menu_toggleselect);
    return 0;
}

// The live configuration takes the mode when the settings are next applied.
static int store_compression(unsigned char ucMode, void* pvPosition)
{
    // The order matters: storing first, then rebuilding, so the mark moves to the new row; the
    // rebuild's menu_show rewinds the cursor to the first row, and skip_current brings it back
    // down by the count passed in, e.g. 2 puts it on the third row.
    store_ini_int_preset(select_audio_preset, "master_compression_mode", ucMode);
    compression_setup_menu_wrapper(nullptr);
    skip_current((int)(intptr_t)pvPosition);
    return 0;
}

// Each of these handlers differs only in the mode number it stores, which matches its row in the
// table above.
int set_comp_rate_320_stereo(void* pArg)
{
    return store_compression(5, pArg);
}
int set_comp_rate_192_stereo(void* pArg)
{
    return store_compression(6, pArg);
}
int set_comp_rate_128_stereo(void* pArg)
{
    return store_compression(7, pArg);
}
int set_comp_rate_96_stereo(void* pArg)
{
    return store_compression(8, pArg);
}
int set_comp_rate_64_stereo(void* pArg)
{
    return store_compression(9, pArg);
}
int set_comp_rate_192_mono(void* pArg)
{
    return store_compression(1, pArg);
}
int set_comp_rate_128_mono(void* pArg)
{
    return store_compression(2, pArg);
}
int set_comp_rate_96_mono(void* pArg)
{
    return store_compression(3, pArg);
}
int set_comp_rate_64_mono(void* pArg)
{
    return store_compression(4, pArg);
}
