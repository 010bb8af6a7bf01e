// The setup pages and their actions.
#ifndef SETTINGS_H
#define SETTINGS_H

#include <stdint.h>

// Room for one line or title of a setup page.
#define PAGE_LINE 64

// Low 16 bits the country code of the language; high 16 bits 0xFFFF only
// applies time zone, locale and the language file (start-up, 0xDE), anything
// else also stores the choice and redraws the language page. Returns 1.
int settings_language(int iArgument);
// ---- audio setup pages and their actions ----

// Builds and shows the audio setup page of select_audio_preset.
int menu_audio_setup(void* pArg);
int menu_serial_control(void* pArg);
// The gain page of the channel the cursor entry names.
int menu_preamp_gain(void* pArg);
int menu_sliders_record(void* pArg);
// SLIDER_FROM_PLAYBACK: opened by the playback volume keys, nothing stored.
int menu_sliders_playback(void* pArg);
#define SLIDER_FROM_PLAYBACK ((void*)(intptr_t)-1)
// A 50-cell slider of iProgress out of iSize into pcSlider (at least 77
// bytes); a progress outside 0 to iSize shows an empty or a full bar.
void menu_build_slider(int iSize, int iProgress, char* pcSlider);
#define SLIDER_TEXT 77

// The mark a choice or switch entry starts with: a tick when on, an empty
// circle otherwise.
char settings_mark(int bOn);
// The preamplifier channel an entry's text names: 'B' when its last
// character that is not a blank (looking no further left than the second
// character) is a B, else 'A'.
char settings_channel_letter(const char* pcEntry);

// Each stores one setting of select_audio_preset and rebuilds its page.
int settings_min_len(void* pArg);
int settings_wav_on(void* pArg);
int settings_mpg_on(void* pArg);
int settings_mixer_record_mic(void* pArg);
int settings_mixer_record_micint(void* pArg);
int settings_mixer_record_line(void* pArg);
int settings_speaker_on(void* pArg);
int settings_speaker_off(void* pArg);
int settings_overload_on(void* pArg);
int settings_overload_off(void* pArg);
int settings_line_preamp_on(void* pArg);
int settings_line_preamp_off(void* pArg);
int settings_line_agc_on(void* pArg);
int settings_line_agc_off(void* pArg);
int settings_line_phantom25_on(void* pArg);
int settings_line_phantom25_off(void* pArg);
int settings_line_phantom_on(void* pArg);
int settings_line_phantom_off(void* pArg);
int settings_preamp_gain_inc(void* pArg);
int settings_preamp_gain_dec(void* pArg);
int settings_record_inc(void* pArg);
int settings_record_dec(void* pArg);
// The playback volume of the active preset; stored unless the argument is
// SLIDER_FROM_PLAYBACK.
int settings_mixer_inc(void* pArg);
int settings_mixer_dec(void* pArg);
int settings_serial_control_on(void* pArg);
int settings_serial_control_off(void* pArg);

// Pages of the main menu.
int menu_security_options(void* pArg);
int menu_network_setup(void* pArg);
int menu_setup_general(void* pArg);
int menu_general_info(void* pArg);
int settings_time(void* pArg);
// Pages below them and their actions.
int menu_lcd_mode(void* pArg);
int menu_language(void* pArg);
int menu_update(void* pArg);
int settings_security_cryptocard(void* pArg);
int settings_security_password(void* pArg);
int settings_lcd_invert(void* pArg);
int settings_lcd_normal(void* pArg);

// The service menu, its pages and actions.
int menu_hidden_show(void* pArg);
int menu_logging_defaults(void* pArg);
int menu_factory_defaults(void* pArg);
int menu_empty_recordings(void* pArg);
int menu_logclear(void* pArg);
int settings_loglevel(void* pArg);
int settings_repair_recdb(void* pArg);
// The old settings stay when the tool makes no new file.
int setting_factorydefault(void* pArg);
// Empties the catalogue and removes the files it named (reported when some
// could not be removed); a catalogue that cannot be emptied loses nothing.
int setting_empty_recordings(void* pArg);
int cdCallBackEmpty(void* pvArg, char* pcBuffer);

// Stores one setting; 0 once stored, else -1 with the failure logged and
// told on the LCD.
int store_setting(const char* pcSection, const char* pcKey, const char* pcValue);

#endif
