// Firmware update from a USB stick, a CD or the web server: version, digest, install.
#include "update.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <libintl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio_mix.h"
#include "diskspace.h"
#include "framebuffer.h"
#include "ini_config.h"
#include "key_codes.h"
#include "log_report.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "numpad.h"
#include "paths.h"
#include "pipe_runner.h"
#include "settings.h"
#include "timer.h"
#include "shell_quote.h"
#include "write_cd.h"
#include "write_usb.h"
#include "zq80_clone.h"

#define VERSION_MAJOR 1
#define VERSION_MINOR 0
#define VERSION_PATCH 15
#define VERSION_DIGITS 9  // a number of a version, so that it fits an int

#define INFO_NAME "zq80.ini"
#define INFO_LINE 256
#define INFO_LINES 64
#define DIGEST_SUFFIX ".sha256"
#define DIGEST_CHUNK 65536

#define CD_DATA_FIRST 101
#define CD_DATA_LAST 105
#define WEB_INFO "/tmp/" INFO_NAME
#define WEB_OLD_INFO "/root/" INFO_NAME
#define INSTALL_SCRIPT PROGRAM_DIR "exec_update.sh"
#define INSTALL_SECONDS 300     // an install takes a minute or two
#define UPDATE_TOOL_SECONDS 10  // stopping the servers, removing the archive
#define INSTALL_WORDS 160
#define REBOOT_WAIT 1000
#define KEY_WAIT_MS 1000
#define ABORT_SECONDS 2

// wget gives up on a server that does not answer or stops sending.
#define WGET_CONNECT_TIMEOUT "--connect-timeout=15"
#define WGET_READ_TIMEOUT "--read-timeout=30"
#define DOWNLOAD_MESSAGE 160
#define INFO_MOST (INFO_LINES * INFO_LINE)  // bytes of the longest description file
#define BESIDE_MOST INFO_LINE

// Results of a download job, besides the runner's own.
#define DOWNLOAD_OK 0
#define DOWNLOAD_FAILED 1   // wget failed: no server, no file, a time-out
#define DOWNLOAD_TOO_BIG 2  // announced or grown beyond what the disk may take
#define DOWNLOAD_NO_SPACE 3
#define DOWNLOAD_WRITE_ERROR 4

#define SOURCE_USB 1
#define SOURCE_CD 2
#define SOURCE_WEB 3
#define SOURCE_HOME 4

// The digest the last confirmed description file gave, for update_install.
static char acPendingDigest[UPDATE_DIGEST_HEX + 1] = "";
// The question's yes made the root writable; it is made read-only again
// when the update ends without a reboot.
static int bRootWritable = 0;

char* update_version(char* prVersion, int* piVersion)
{
    // Unsigned: a long run of digits wraps instead of overflowing.
    unsigned uiNumber = 0;
    while (*prVersion != '.' && *prVersion != '\0') {
        uiNumber = uiNumber * 10 + (unsigned)(*prVersion - '0');
        prVersion++;
    }
    *piVersion = (int)uiNumber;
    return *prVersion == '.' ? prVersion + 1 : prVersion;
}

int update_is_newer(int iMajor, int iMinor, int iPatch)
{
    if (iMajor != VERSION_MAJOR)
        return iMajor > VERSION_MAJOR;
    if (iMinor != VERSION_MINOR)
        return iMinor > VERSION_MINOR;
    return iPatch > VERSION_PATCH;
}

int update_plain_name(const char* pcName)
{
    if (pcName[0] == '\0' || pcName[0] == '.')
        return 0;
    for (const char* p = pcName; *p; p++)
        if (!isalnum((unsigned char)*p) && strchr("._+-", *p) == nullptr)
            return 0;
    return 1;
}

// Three decimal numbers separated by dots.
static int version_well_formed(const char* pcVersion)
{
    int iNumbers = 0;
    for (const char* p = pcVersion;; p++) {
        size_t uiDigits = strspn(p, "0123456789");
        if (uiDigits == 0 || uiDigits > VERSION_DIGITS)
            return 0;
        p += uiDigits;
        iNumbers++;
        if (*p == '\0')
            return iNumbers == 3;
        if (*p != '.' || iNumbers == 3)
            return 0;
    }
}

static int digest_well_formed(const char* pcDigest, size_t uiLen)
{
    if (uiLen != UPDATE_DIGEST_HEX)
        return 0;
    for (size_t i = 0; i < uiLen; i++)
        if (!isxdigit((unsigned char)pcDigest[i]))
            return 0;
    return 1;
}

// The word after "KEY =" of a line (blanks around "=" optional), or null
// when the line is not of that key.
static const char* key_value(const char* pcLine, const char* pcKey, size_t* puiLen)
{
    size_t uiKey = strlen(pcKey);
    if (strncmp(pcLine, pcKey, uiKey) != 0)
        return nullptr;
    const char* p = pcLine + uiKey;
    p += strspn(p, " \t");
    if (*p != '=')
        return nullptr;
    p++;
    p += strspn(p, " \t");
    *puiLen = strcspn(p, " \t\r\n");
    return p;
}

static void copy_lower(char* pcTo, const char* pcFrom, size_t uiLen)
{
    for (size_t i = 0; i < uiLen; i++)
        pcTo[i] = (char)tolower((unsigned char)pcFrom[i]);
    pcTo[uiLen] = '\0';
}

int update_read_info(FILE* prFile, tUpdateInfo* prInfo)
{
    memset(prInfo, 0, sizeof *prInfo);
    char acLine[INFO_LINE];
    int iLines = 0;
    while (fgets(acLine, sizeof acLine, prFile) != nullptr) {
        // No line of a description file is this long, nor the file.
        if (++iLines > INFO_LINES || (strchr(acLine, '\n') == nullptr && !feof(prFile)))
            return -1;
        const char* pcLine = acLine + strspn(acLine, " \t\r\n");
        size_t uiLen = 0;
        const char* pcValue;
        if ((pcValue = key_value(pcLine, "Version", &uiLen)) != nullptr) {
            if (prInfo->acVersion[0] != '\0' || uiLen == 0 || uiLen > UPDATE_VERSION_MAX)
                return -1;
            memcpy(prInfo->acVersion, pcValue, uiLen);
            prInfo->acVersion[uiLen] = '\0';
        } else if ((pcValue = key_value(pcLine, "File", &uiLen)) != nullptr) {
            if (prInfo->acFile[0] != '\0' || uiLen == 0 || uiLen > UPDATE_NAME_MAX)
                return -1;
            memcpy(prInfo->acFile, pcValue, uiLen);
            prInfo->acFile[uiLen] = '\0';
            if (!update_plain_name(prInfo->acFile))
                return -1;
        } else if ((pcValue = key_value(pcLine, "SHA256", &uiLen)) != nullptr) {
            if (prInfo->acDigest[0] != '\0' || !digest_well_formed(pcValue, uiLen))
                return -1;
            copy_lower(prInfo->acDigest, pcValue, uiLen);
        }
    }
    if (ferror(prFile) || !version_well_formed(prInfo->acVersion))
        return -1;
    return 0;
}

int update_digest_check(const char* pcFile, const char* pcHexDigest)
{
    int iFd = open(pcFile, O_RDONLY);
    if (iFd < 0) {
        perror("open");
        return -2;
    }
    EVP_MD_CTX* prCtx = EVP_MD_CTX_new();
    int iOk = prCtx != nullptr && EVP_DigestInit_ex(prCtx, EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> aucChunk(DIGEST_CHUNK);
    ssize_t iRead;
    while (iOk && (iRead = read(iFd, aucChunk.data(), aucChunk.size())) != 0) {
        if (iRead < 0) {
            perror("read");
            iOk = 0;
        } else {
            iOk = EVP_DigestUpdate(prCtx, aucChunk.data(), (size_t)iRead) == 1;
        }
    }
    close(iFd);
    unsigned char aucDigest[EVP_MAX_MD_SIZE];
    unsigned uiLen = 0;
    iOk = iOk && EVP_DigestFinal_ex(prCtx, aucDigest, &uiLen) == 1 && uiLen * 2 == UPDATE_DIGEST_HEX;
    EVP_MD_CTX_free(prCtx);
    if (!iOk)
        return -2;
    char acHex[UPDATE_DIGEST_HEX + 1];
    for (unsigned i = 0; i < uiLen; i++)
        snprintf(acHex + 2 * i, 3, "%02x", aucDigest[i]);
    return strcasecmp(acHex, pcHexDigest) == 0 ? 0 : -1;
}

int update_beside_digest(const char* pcFile, char* pcDigest)
{
    std::string sBeside = std::string(pcFile) + DIGEST_SUFFIX;
    FILE* prFile = fopen(sBeside.c_str(), "r");
    if (prFile == nullptr)
        return 0;
    char acLine[INFO_LINE] = "";
    int iRead = fgets(acLine, sizeof acLine, prFile) != nullptr;
    fclose(prFile);
    size_t uiLen = strcspn(acLine, " \t\r\n");
    if (!iRead || !digest_well_formed(acLine, uiLen))
        return -1;
    copy_lower(pcDigest, acLine, uiLen);
    return 1;
}

// Every digest given for the archive must be its own.
static int archive_sound(const char* pcFile, const char* pcGiven)
{
    if (pcGiven[0] != '\0' && update_digest_check(pcFile, pcGiven) != 0)
        return 0;
    char acBeside[UPDATE_DIGEST_HEX + 1];
    int iBeside = update_beside_digest(pcFile, acBeside);
    return iBeside == 0 || (iBeside == 1 && update_digest_check(pcFile, acBeside) == 0);
}

// The last line the installer wrote, for the log.
static int install_output(void* pvLast, char* pcBuffer)
{
    size_t uiLen = strcspn(pcBuffer, "\n");
    if (uiLen > 0)
        snprintf((char*)pvLast, INSTALL_WORDS, "%.*s", (int)uiLen, pcBuffer);
    return 0;
}

// Runs the installer on the quoted archive within its time; 0 when it
// ended well. A stray stop key does not break off an install.
static int install_run(const std::string& sQuoted, const char* pcFile)
{
    static const tPipeLimits rLimits = {0, INSTALL_SECONDS, 0, 0};
    std::string sCommand = INSTALL_SCRIPT " " + sQuoted;
    char acLine[INSTALL_WORDS], acLast[INSTALL_WORDS] = "";
    int iRun = pipe_tool_result(pipe_run(sCommand.c_str(), &rLimits, install_output, acLast, acLine, sizeof acLine));
    if (iRun == 0)
        return 0;
    if (iRun == PIPE_OVERRUN)
        syslog(LOG_ERR, "ERR: update script on %s ended after %d s", logEscaped(pcFile).c_str(), INSTALL_SECONDS);
    else
        syslog(LOG_ERR, "ERR: update script failed on %s: %s", logEscaped(pcFile).c_str(), acLast);
    return -1;
}

static void root_read_only_again()
{
    if (!bRootWritable)
        return;
    system(ROOT_READ_ONLY);
    bRootWritable = 0;
}

// Yes on soft key 2, no on soft key 3; the loop sleeps in the key pipe's
// poll, and notifications that arrive meanwhile go back to the dispatcher.
static int ask_yes()
{
    int iKey = 0;
    while (iKey != NUMPAD_SOFT2 && iKey != NUMPAD_SOFT3) {
        if (keyboard.wait_key(KEY_WAIT_MS))
            iKey = keyboard.getche_modal();
    }
    keyboard.release_notifications();
    return iKey == NUMPAD_SOFT2;
}

int update_doit(char* pcIniFile, char* pcFile)
{
    acPendingDigest[0] = '\0';
    FILE* prFile = fopen(pcIniFile, "r");
    if (prFile == nullptr) {
        assert_lcd("\x01No update found");
        return UPDATE_NONE;
    }
    tUpdateInfo rInfo;
    int iRead = update_read_info(prFile, &rInfo);
    fclose(prFile);
    if (iRead != 0) {
        syslog(LOG_ERR, "ERR: update description %s refused", logEscaped(pcIniFile).c_str());
        assert_lcd("\x01No update found");
        return UPDATE_NONE;
    }
    fast_text_cls();
    int iResult = UPDATE_NO_FILE;
    if (rInfo.acFile[0] != '\0') {
        int aiVersion[3];
        char* pcAt = rInfo.acVersion;
        for (int& iNumber : aiVersion)
            pcAt = update_version(pcAt, &iNumber);
        if (!update_is_newer(aiVersion[0], aiVersion[1], aiVersion[2])) {
            assert_lcd("No newer version available");
            iResult = UPDATE_DECLINED;
        } else {
            fast_l_printf_inv(0, 0,
                              gettext("\x01"
                                      "Execute Update?"));
            // Fits columns 0-93, left of the version at 95.
            fast_l_printf(0, 1, gettext("Version available       "));
            fast_l_printf(95, 1, rInfo.acVersion);
            char acInstalled[16];
            snprintf(acInstalled, sizeof acInstalled, "%d.%d.%d", VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH);
            // Fits columns 0-93.
            fast_l_printf(0, 2, gettext("Version installed"));
            fast_l_printf(95, 2, acInstalled);
            // Fits columns 45-103, left of the NO.
            fast_l_printf(45, 3, gettext("YES"));
            // Fits columns 105-159.
            fast_l_printf(105, 3, gettext("NO"));
            fb_print();
            if (!ask_yes()) {
                fast_text_cls();
                fast_l_printf(1, 1, gettext("\x01Update Aborted......"));
                fb_print();
                wait_seconds(ABORT_SECONDS);
                iResult = UPDATE_DECLINED;
            } else {
                fast_text_cls();
                fast_l_printf_inv(0, 0,
                                  gettext("\x01"
                                          "Executing Update"));
                snprintf(pcFile, UPDATE_NAME_BUFFER, "%s", rInfo.acFile);
                strcpy(acPendingDigest, rInfo.acDigest);
                system(ROOT_WRITABLE);
                bRootWritable = 1;
                iResult = UPDATE_CONFIRMED;
            }
        }
    }
    fb_print();
    return iResult;
}

int update_install(char* pcFile)
{
    char acDigest[UPDATE_DIGEST_HEX + 1];
    strcpy(acDigest, acPendingDigest);
    acPendingDigest[0] = '\0';
    int iFd = open(pcFile, O_RDONLY);
    if (iFd < 0) {
        assert_lcd("Update file not found!");
        return 0;
    }
    close(iFd);
    int bOnDisk = strncmp(pcFile, RECORDINGS_DIR, strlen(RECORDINGS_DIR)) == 0;
    std::string sBeside = std::string(pcFile) + DIGEST_SUFFIX;
    if (!archive_sound(pcFile, acDigest)) {
        syslog(LOG_ERR, "ERR: update archive %s has another checksum", logEscaped(pcFile).c_str());
        if (bOnDisk) {
            unlink(pcFile);
            unlink(sBeside.c_str());
        }
        assert_lcd("\x01Update file damaged!");
        return -1;
    }

    fast_text_cls();
    fast_l_printf_inv(0, 0,
                      gettext("\x01"
                              "Executing Update"));
    // Fits columns 35-159.
    fast_l_printf(35, 2, gettext("Installing Update....       "));
    fb_print();
    int iServers = config_servers_running();
    pipe_command(CONFIG_FTP_KILL, UPDATE_TOOL_SECONDS, 0);
    pipe_command(CONFIG_WEB_KILL, UPDATE_TOOL_SECONDS, 0);
    std::string sQuoted;
    int iQuoted = shell_quote(&sQuoted, pcFile);
    if (iQuoted != 0)
        syslog(LOG_ERR, "ERR: update archive name %s cannot be quoted", logEscaped(pcFile).c_str());
    if (iQuoted != 0 || install_run(sQuoted, pcFile) != 0) {
        // The archive stays for another try; the device goes on as it was.
        config_servers_start(iServers);
        assert_lcd("\x01Update failed!");
        return -1;
    }
    if (bOnDisk) {
        pipe_command(("rm " + sQuoted).c_str(), UPDATE_TOOL_SECONDS, 0);
        unlink(sBeside.c_str());
    }
    // Fits columns 35-159.
    fast_l_printf(35, 2, gettext("Rebooting system....       "));
    fb_print();
    mute_input();
    mute_output();
    system(REBOOT_COMMAND);
    sleep(REBOOT_WAIT);
    return 1;
}

int update_usb()
{
    int iResult = 0;
    int iHost = 0;
    while ((iHost = mount_usb_stick(iHost)) > 0) {
        char acFile[UPDATE_NAME_BUFFER] = "";
        char acInfo[] = USB_MOUNT_POINT "/" INFO_NAME;
        int iDoit = update_doit(acInfo, acFile);
        if (iDoit > 0) {
            std::string sArchive = USB_MOUNT_POINT "/" + std::string(acFile);
            update_install(&sArchive[0]);
            // Its own message stands; the stick was found.
            iResult = 1;
            break;
        }
        if (iDoit == UPDATE_DECLINED) {
            iResult = 2;
            break;
        }
        iResult = iDoit;
    }
    if (iResult == 0)
        assert_lcd("\x01No USB Stick found");
    umount(USB_MOUNT_POINT);
    root_read_only_again();
    acPendingDigest[0] = '\0';
    return iResult;
}

int update_cd()
{
    int iStatus = cd_info();
    if (iStatus < CD_DATA_FIRST || iStatus > CD_DATA_LAST) {
        assert_lcd("Please insert update CD");
        return 0;
    }
    if (mount(CD_NODE, CD_MOUNT_FOLDER, "iso9660", MS_RDONLY, nullptr) != 0) {
        perror("mount");
        return 0;
    }
    char acFile[UPDATE_NAME_BUFFER] = "";
    char acInfo[] = CD_MOUNT_DIR INFO_NAME;
    if (update_doit(acInfo, acFile) > 0) {
        std::string sArchive = CD_MOUNT_DIR + std::string(acFile);
        update_install(&sArchive[0]);
    }
    umount(CD_MOUNT_FOLDER);
    root_read_only_again();
    acPendingDigest[0] = '\0';
    return 0;
}

typedef struct {
    std::string sUrl;
    std::string sFile;
    unsigned long long ullMost;  // bytes the file may have
} tDownload;

// Bytes a download may add to the disk of pcDir and still leave the disk
// watchdog's margin free.
static unsigned long long disk_room(const char* pcDir)
{
    unsigned int uiFree = disk_free(pcDir);
    return uiFree > DISK_STOP_KIB + 1 ? (unsigned long long)(uiFree - DISK_STOP_KIB - 1) * 1024 : 0;
}

// Whether a line of wget's server response announces more than ullMost bytes.
static int announces_more(const char* pcLine, unsigned long long ullMost)
{
    static const char acKey[] = "Content-Length:";
    pcLine += strspn(pcLine, " ");
    if (strncasecmp(pcLine, acKey, sizeof acKey - 1) != 0)
        return 0;
    const char* p = pcLine + sizeof acKey - 1;
    p += strspn(p, " \t");
    if (!isdigit((unsigned char)*p))
        return 0;
    errno = 0;
    unsigned long long ullSize = strtoull(p, nullptr, 10);
    return errno == ERANGE || ullSize > ullMost;
}

static int write_all(int iFd, const char* pcData, size_t uiLen)
{
    while (uiLen > 0) {
        ssize_t iWritten = write(iFd, pcData, uiLen);
        if (iWritten < 0 && errno == EINTR)
            continue;
        if (iWritten <= 0)
            return -1;
        pcData += iWritten;
        uiLen -= (size_t)iWritten;
    }
    return 0;
}

static int write_failure(const char* pcCall)
{
    int iErr = errno;
    perror(pcCall);
    return iErr == ENOSPC || iErr == EDQUOT ? DOWNLOAD_NO_SPACE : DOWNLOAD_WRITE_ERROR;
}

// wget's messages on its error output: the server's response lines (two
// blanks in front) are checked for the size of a file that comes (not of an
// error page or a redirection), the last other line is kept for the log.
typedef struct {
    char acLine[DOWNLOAD_MESSAGE];
    size_t uiLen;
    int bFileComes;
    char acMessage[DOWNLOAD_MESSAGE];
} tWgetOutput;

// One line of wget's messages: DOWNLOAD_TOO_BIG once a file that comes is
// announced larger than ullMost.
static int wget_line(tWgetOutput* prOut, unsigned long long ullMost)
{
    prOut->acLine[prOut->uiLen] = '\0';
    prOut->uiLen = 0;
    const char* pcLine = prOut->acLine;
    if (strncmp(pcLine, "  ", 2) != 0) {
        if (pcLine[0] != '\0')
            snprintf(prOut->acMessage, sizeof prOut->acMessage, "%s", pcLine);
        return DOWNLOAD_OK;
    }
    pcLine += 2;
    if (strncmp(pcLine, "HTTP/", 5) == 0) {
        const char* pcStatus = strchr(pcLine, ' ');
        int iStatus = pcStatus ? atoi(pcStatus) : 0;
        prOut->bFileComes = iStatus >= 200 && iStatus < 300;
    } else if (prOut->bFileComes && announces_more(pcLine, ullMost)) {
        return DOWNLOAD_TOO_BIG;
    }
    return DOWNLOAD_OK;
}

static int wget_output(tWgetOutput* prOut, const char* pcData, size_t uiLen, unsigned long long ullMost)
{
    int iResult = DOWNLOAD_OK;
    for (size_t i = 0; i < uiLen && iResult == DOWNLOAD_OK; i++) {
        if (pcData[i] != '\n')
            prOut->acLine[prOut->uiLen++] = pcData[i];
        if (pcData[i] == '\n' || prOut->uiLen == sizeof prOut->acLine - 1)
            iResult = wget_line(prOut, ullMost);
    }
    return iResult;
}

// Why wget failed, for the log: its last words, which may end without a
// newline, or else what its exit status means.
static const char* wget_reason(tWgetOutput* prOut, int iStatus)
{
    if (prOut->uiLen > 0)
        wget_line(prOut, ULLONG_MAX);
    if (prOut->acMessage[0] != '\0')
        return prOut->acMessage;
    static const char* const apcMeaning[] = {"",
                                             "an error",
                                             "an option it cannot read",
                                             "a file error",
                                             "a network failure",
                                             "a certificate check failure",
                                             "a refused login",
                                             "a protocol error",
                                             "an error answer of the server"};
    return iStatus > 0 && iStatus < (int)(sizeof apcMeaning / sizeof apcMeaning[0]) ? apcMeaning[iStatus]
                                                                                    : "no message";
}

// wget writes the file to its standard output, so that no byte beyond the
// allowance reaches the disk.
static int download_run(const tDownload& rJob)
{
    int iFile = open(rJob.sFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (iFile < 0)
        return write_failure("open");
    int aiData[2] = {-1, -1}, aiErr[2] = {-1, -1};
    if (pipe2(aiData, O_CLOEXEC) != 0 || pipe2(aiErr, O_CLOEXEC) != 0) {
        perror("pipe");
        for (int iFd : {aiData[0], aiData[1], iFile})
            if (iFd >= 0)
                close(iFd);
        return DOWNLOAD_FAILED;
    }
    const char* apcArgv[] = {
        "wget", "-nv", "-S",   WGET_CONNECT_TIMEOUT, WGET_READ_TIMEOUT, "--tries=1", rJob.sUrl.c_str(),
        "-O",   "-",   nullptr};
    pid_t iPid = fork();
    if (iPid == 0) {
        // Only what is safe in the child of a threaded program.
        if (dup2(aiData[1], STDOUT_FILENO) >= 0 && dup2(aiErr[1], STDERR_FILENO) >= 0)
            execvp(apcArgv[0], const_cast<char* const*>(apcArgv));
        _exit(127);
    }
    close(aiData[1]);
    close(aiErr[1]);
    int iResult = DOWNLOAD_OK;
    if (iPid < 0) {
        perror("fork");
        iResult = DOWNLOAD_FAILED;
    }
    struct pollfd arPoll[2] = {{aiData[0], POLLIN, 0}, {aiErr[0], POLLIN, 0}};
    std::vector<char> acChunk(DIGEST_CHUNK);
    tWgetOutput rOut = {};
    unsigned long long ullWritten = 0;
    // The stop key kills wget, which ends its output: the job then ends.
    while (iResult == DOWNLOAD_OK && (arPoll[0].fd >= 0 || arPoll[1].fd >= 0)) {
        if (poll(arPoll, 2, -1) <= 0)
            continue;
        for (struct pollfd& rPoll : arPoll) {
            if (rPoll.fd < 0 || rPoll.revents == 0 || iResult != DOWNLOAD_OK)
                continue;
            ssize_t iRead = read(rPoll.fd, acChunk.data(), acChunk.size());
            if (iRead < 0 && errno == EINTR)
                continue;
            if (iRead <= 0) {
                close(rPoll.fd);
                rPoll.fd = -1;
            } else if (&rPoll == &arPoll[1]) {
                iResult = wget_output(&rOut, acChunk.data(), (size_t)iRead, rJob.ullMost);
            } else if (ullWritten + (unsigned long long)iRead > rJob.ullMost) {
                iResult = DOWNLOAD_TOO_BIG;
            } else if (write_all(iFile, acChunk.data(), (size_t)iRead) != 0) {
                iResult = write_failure("write");
            } else {
                ullWritten += (unsigned long long)iRead;
            }
        }
    }
    for (struct pollfd& rPoll : arPoll)
        if (rPoll.fd >= 0)
            close(rPoll.fd);
    if (iPid > 0) {
        if (iResult != DOWNLOAD_OK)
            kill(iPid, SIGKILL);
        int iStatus = 0;
        while (waitpid(iPid, &iStatus, 0) < 0 && errno == EINTR) {
        }
        if (iResult == DOWNLOAD_OK && !(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0)) {
            // Killed on the stop key: the runner tells.
            int iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
            if (!zq80_clone_stopped())
                syslog(LOG_ERR, "ERR: download of %s: wget status %d: %s", rJob.sUrl.c_str(), iExit,
                       wget_reason(&rOut, iExit));
            iResult = DOWNLOAD_FAILED;
        }
    }
    if (close(iFile) != 0 && iResult == DOWNLOAD_OK)
        iResult = write_failure("close");
    if (iResult == DOWNLOAD_TOO_BIG)
        syslog(LOG_ERR, "ERR: download of %s refused: more than %llu bytes", logEscaped(rJob.sUrl.c_str()).c_str(),
               rJob.ullMost);
    return iResult;
}

static int download_job(void* pvJob)
{
    iZQ80CloneState = CLONE_STATE_RUNNING;
    // Its own copy: a worker the stop key could not end may outlive the caller's frame.
    tDownload rJob = *static_cast<tDownload*>(pvJob);
    int iResult = download_run(rJob);
    iZQ80CloneRet = iResult;
    iZQ80CloneState = CLONE_STATE_DONE;
    return iResult;
}

// Fetches sUrl into sFile, at most ullMost bytes, as a job with the caption
// that the stop key ends; the file is removed unless it came whole. A
// download result, or the runner's.
static int web_download(const std::string& sUrl, const std::string& sFile, unsigned long long ullMost,
                        const char* pcCaption)
{
    tDownload rJob = {sUrl, sFile, ullMost};
    iZQ80CloneState = CLONE_STATE_IDLE;
    iZQ80CloneRet = 0;
    int iResult = zq80_clone(download_job, &rJob, pcCaption, CLONE_STATE_DONE, "wget");
    if (iResult != DOWNLOAD_OK)
        unlink(sFile.c_str());
    return iResult;
}

// The message of a failed download of the archive or its checksum.
static void download_failed(int iResult, const char* pcOther)
{
    if (iResult == CLONE_RESULT_ABORTED)
        assert_lcd("\x01Update Aborted......");
    else if (iResult == DOWNLOAD_TOO_BIG || iResult == DOWNLOAD_NO_SPACE)
        assert_lcd("Not possible, Disk Full");
    else if (iResult == DOWNLOAD_WRITE_ERROR)
        assert_lcd("Not possible, Disk Error");
    else
        assert_lcd(pcOther);
}

// The update server's address as wget takes it; anything else (an option
// among them) is never handed to wget.
static int web_address(const char* pcBase)
{
    return strncmp(pcBase, "http://", 7) == 0 || strncmp(pcBase, "https://", 8) == 0 ||
           strncmp(pcBase, "ftp://", 6) == 0;
}

static int web_fetch()
{
    fast_text_cls();
    fast_l_printf_inv(0, 0,
                      gettext("\x01"
                              "Do WEB update"));
    fb_print();
    unlink(WEB_OLD_INFO);
    char acBase[UPDATE_NAME_BUFFER] = "";
    if (get_ini_string("network", "updates", acBase, sizeof acBase) == nullptr)
        acBase[0] = '\0';
    // Only our own download: the keypad daemon's pipe and the start-up
    // flags live in /tmp as well.
    unlink(WEB_INFO);
    std::string sBase = acBase;
    int iResult = DOWNLOAD_FAILED;
    if (web_address(acBase))
        iResult = web_download(sBase + "/" INFO_NAME, WEB_INFO, INFO_MOST,
                               gettext("\x01"
                                       "Do WEB update"));
    if (iResult != DOWNLOAD_OK) {
        if (iResult == CLONE_RESULT_ABORTED)
            assert_lcd("\x01Update Aborted......");
        else
            assert_lcd(
                "\x01"
                "Cannot find Update....");
        return -1;
    }
    char acFile[UPDATE_NAME_BUFFER] = "";
    char acInfo[] = WEB_INFO;
    if (update_doit(acInfo, acFile) <= 0)
        return 0;

    mkdir(RECORDINGS_TMP_DIR, 0755);
    std::string sArchive = RECORDINGS_TMP_DIR + std::string(acFile);
    std::string sBeside = sArchive + DIGEST_SUFFIX;
    // What an earlier try left takes no room from this one.
    unlink(sArchive.c_str());
    unlink(sBeside.c_str());
    std::string sCaption = std::string("\x01") + gettext("Downloading Update....      ");
    sCaption.erase(sCaption.find_last_not_of(' ') + 1);
    iResult = web_download(sBase + "/" + acFile, sArchive, disk_room(RECORDINGS_TMP_DIR), sCaption.c_str());
    if (iResult != DOWNLOAD_OK) {
        download_failed(iResult,
                        "\x01"
                        "Download failed");
        return -1;
    }
    // Downloaded code is installed only with its checksum: from the
    // description, or else from NAME.sha256 beside the archive.
    if (acPendingDigest[0] == '\0') {
        unsigned long long ullRoom = disk_room(RECORDINGS_TMP_DIR);
        iResult = web_download(sBase + "/" + acFile + DIGEST_SUFFIX, sBeside,
                               ullRoom < BESIDE_MOST ? ullRoom : BESIDE_MOST, sCaption.c_str());
        if (iResult != DOWNLOAD_OK) {
            syslog(LOG_ERR, "ERR: update archive %s comes without a checksum", logEscaped(sArchive.c_str()).c_str());
            unlink(sArchive.c_str());
            download_failed(iResult, "\x01Update file damaged!");
            return -1;
        }
    }
    return update_install(&sArchive[0]) < 0 ? -1 : 0;
}

int update_web()
{
    if (config.ip_nocable) {
        assert_lcd("\x01No network attached");
        return -1;
    }
    int iResult = web_fetch();
    root_read_only_again();
    acPendingDigest[0] = '\0';
    return iResult;
}

int update_do_wrapper(void* pArg)
{
    int iResult = 0;
    switch ((int)((uintptr_t)pArg & 0xFFFF)) {
    case SOURCE_USB: iResult = update_usb(); break;
    case SOURCE_CD: iResult = update_cd(); break;
    case SOURCE_WEB: iResult = update_web(); break;
    case SOURCE_HOME: menu_show(menudummy, bottom_menu_default); break;
    default: break;
    }
    if (iResult != 0)
        menu_update(nullptr);
    return 0;
}
