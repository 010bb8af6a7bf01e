// Firmware update from a USB stick, a CD or the web server.
#ifndef UPDATE_H
#define UPDATE_H

#include <stdio.h>

#define UPDATE_VERSION_MAX 31   // characters of the version word
#define UPDATE_NAME_MAX 79      // characters of the archive's name
#define UPDATE_DIGEST_HEX 64    // a SHA-256 digest in hexadecimal
#define UPDATE_NAME_BUFFER 100  // the caller's buffer for the archive's name

// Results of update_doit.
#define UPDATE_NONE (-1)      // no description file, or one that is refused
#define UPDATE_DECLINED (-2)  // not newer, or the user answered no
#define UPDATE_NO_FILE 0      // newer, but no archive named
#define UPDATE_CONFIRMED 1    // the user answered yes; the name was copied

// What a description file holds.
typedef struct {
    char acVersion[UPDATE_VERSION_MAX + 1];
    char acFile[UPDATE_NAME_MAX + 1];      // empty without a file line
    char acDigest[UPDATE_DIGEST_HEX + 1];  // lower case, empty when not given
} tUpdateInfo;

// Reads one number of a version text; the position after its dot.
char* update_version(char* prVersion, int* piVersion);
// 1 when the version A.B.C is newer than the installed one.
int update_is_newer(int iMajor, int iMinor, int iPatch);
// A name without a path: letters, digits and "._+-", not starting with ".".
int update_plain_name(const char* pcName);
// Reads a description file: 0 when it holds a well-formed version and, if
// given, a plain file name and a digest; -1 otherwise.
int update_read_info(FILE* prFile, tUpdateInfo* prInfo);
// The digest in the file beside an archive (NAME.sha256, as sha256sum
// writes it) into pcDigest, lower case (UPDATE_DIGEST_HEX + 1 bytes): 1 when
// one was read, 0 when there is none, -1 when it is unusable.
int update_beside_digest(const char* pcFile, char* pcDigest);
// Compares a file's SHA-256 with a hexadecimal digest: 0 equal, -1 not,
// -2 the file cannot be read.
int update_digest_check(const char* pcFile, const char* pcHexDigest);

// Reads the description file and asks the question (results above).
int update_doit(char* pcIniFile, char* pcFile);
// Installs an update archive and reboots; 0 when it cannot be opened, -1
// when it is refused or the install script fails, 1 when the reboot did
// not end the program.
int update_install(char* pcFile);
int update_usb();
int update_cd();
int update_web();
// The update-source bar: 1 USB stick, 2 CD, 3 web, 4 home screen.
int update_do_wrapper(void* pArg);

#endif
