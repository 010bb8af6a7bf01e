#ifndef SETTINGS_H
#define SETTINGS_H

// Low 16 bits the country code of the language; high 16 bits 0xFFFF only
// applies time zone, locale and the language file (start-up, 0xDE), anything
// else also stores the choice and redraws the language page. Returns 1.
int settings_language(int iArgument);
// Builds and shows the audio setup page of select_audio_preset.
int menu_audio_setup(void* pArg);
int settings_min_len(void* pArg);
// A 50-cell slider of iProgress out of iSize into pcSlider (at least 77 bytes).
void menu_build_slider(int iSize, int iProgress, char* pcSlider);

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

// The service menu.
int menu_hidden_show(void* pArg);

#endif
