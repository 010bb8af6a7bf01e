// The settings store, and the settings pass that fills config from all rows at once.
#ifndef INI_CONFIG_H
#define INI_CONFIG_H

#include <stddef.h>

#include <string>

// Single settings of "/var/sqlite_db/zq_settings.db"; each call opens and
// closes the file. Writes update existing rows only and return 0; a value
// that did not reach its row is logged.
int save_ini_value(const char* pcSection, const char* pcKey, const char* pcValue);
int save_ini_preset(unsigned char ucPreset, const char* pcKey, const char* pcValue);
int save_ini_int_preset(unsigned char ucPreset, const char* pcKey, int iValue);
// As the three above, but -1 when the value was not stored (file not
// openable, update failed or found no row; each is logged), SETTINGS_BUSY
// when another program holds the file, 0 once it is stored.
#define SETTINGS_BUSY -2
int store_ini_value(const char* pcSection, const char* pcKey, const char* pcValue);
int store_ini_preset(unsigned char ucPreset, const char* pcKey, const char* pcValue);
int store_ini_int_preset(unsigned char ucPreset, const char* pcKey, int iValue);
// Null when the file cannot be opened; a missing row leaves pcBuffer as it was.
char* get_ini_string(const char* pcSection, const char* pcKey, char* pcBuffer, size_t iSize);
// As get_ini_string, with a longer value cut to fit pcBuffer.
char* get_ini_text_cut(const char* pcSection, const char* pcKey, char* pcBuffer, size_t iSize);
// The whole value, however long; "" for a missing row or an unreadable file.
std::string get_ini_whole(const char* pcSection, const char* pcKey);
int get_ini_int(const char* pcSection, const char* pcKey);
int get_ini_int_preset(unsigned char ucPreset, const char* pcKey);

// Reads every setting in one query and applies it; the outside commands it
// needs run afterwards as jobs of the settings lane, in order (while that
// lane still has an earlier pass's commands, the network and the servers
// stay owed). Returns the active preset (1 or 2). When the settings cannot be read nothing is applied and the
// preset of the last pass that could read them is returned (0 before any).
unsigned char init_config();
// 1 from a pass's queuing of its commands until the last of them has run.
int config_pass_commands_pending();
// 1 when the last init_config could read the settings, 0 when it could not.
int config_pass_read();
// While a recording starts (bStarts 1, until 0): the first pass applies only
// what the recording needs, the active preset's audio and the card option,
// without outside programs, and further passes apply nothing; the rest stays
// owed until a whole pass runs. The settings lane is held from the start on,
// until the device is idle again. Returns whether a start was already on.
int config_recording_starts(int bStarts);
// A whole pass is owed: one was asked for while busy, or a start applied
// only its part. The next whole pass settles it.
void config_owe_pass();
int config_pass_owed();
// 1 once a pass has read the settings since start-up; before, nothing of
// them is in force.
int settings_in_force();
// Back to where the program starts: no pass has read the settings, none is
// under way or owed.
void config_forget();
// 1 when the settings can be read at once: no program holds the file.
int settings_free();
// The network part of init_config alone, for after eth0 went down and up
// (address, route, name servers, the DHCP client; with a lease in force its
// default route again): 0, or -1 when the settings cannot be read.
int init_config_network();
// The web (CONFIG_SERVER_WEB) and FTP (CONFIG_SERVER_FTP) servers that run
// now, and starting them again.
#define CONFIG_SERVER_WEB 1
#define CONFIG_SERVER_FTP 2
int config_servers_running();
void config_servers_start(int iServers);
// The lines that end them at once, whatever their init scripts say.
#define CONFIG_FTP_KILL "killall stupid-ftpd.Linux6"
#define CONFIG_WEB_KILL "killall httpd"
// An address's four octets as the tools take it: "a.b.c.d".
void format_quad(char* pcOut, size_t iSize, const unsigned char* pucOctets);
// Asks the kernel log, among the pass's commands, whether its last line says
// that eth0 has no cable (the log is read and cleared); pfSeen gets 1 when it
// does, 0 when not, -1 when the question got no answer in time.
typedef void (*tCableSeen)(int bNoCable);
void cable_test_queue(tCableSeen pfSeen);

// At start-up, before anything reads the settings: a file that cannot be
// read (damaged, empty, missing) is repaired with the board's database tools,
// so that the device runs on what they give, the factory settings at least.
// Null when the file was fine, else the text that tells the user.
const char* settings_check_file();

// Hands the log level to the keypad daemon through its command pipe, only
// when the daemon reads it; never waits for a reader beyond iTries opens
// 50 ms apart. A failure is logged.
void keypad_daemon_level(int iLevel, int iTries);

#endif
