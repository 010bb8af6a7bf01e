// The recordings browser's loaders: catalogue rows or a data CD's files
// become entries of menu_browser.
#include "filelists.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>

#include <sqlite3.h>

#include "log_report.h"
#include "menu_declarations.h"
#include "paths.h"
#include "playmode.h"
#include "recycle.h"
#include "sqlite.h"

// When non-zero, row_step puts it before each entry as "NN-" and counts it up.
// filelist_load_masked starts it at 1, and filelist_load_quoted sets 0 for no numbering.
int iNextEntryNumber = 0;

// Size of an SQL statement and of its escaped error text.
#define FL_STATEMENT 300
// Size of the strftime format and of the value it must equal.
#define FL_DATE_PART 48
// Size of the formatted date text.
#define FL_TEXT 100
// Column positions in zq80_recordings rows fetched with SELECT *.
#define FL_COL_ID 0
#define FL_COL_FILENAME 1
#define FL_COL_REMOVED 6
// Row limit for the newest and recycle-bin lists.
#define FL_NEWEST 50

static bool starts_with(const char* pcText, const char* pcPrefix)
{
    return strncmp(pcText, pcPrefix, strlen(pcPrefix)) == 0;
}

// Digits of a two-character field; a non-digit counts 0 and ends the number.
static int two_digits(const char* pcName, size_t uiLen, size_t uiAt)
{
    int iValue = 0;
    // Bounded by uiLen, so a short name is read no further than its end.
    for (size_t i = uiAt; i < uiAt + 2 && i < uiLen; i++) {
        if (pcName[i] < '0' || pcName[i] > '9')
            break;
        iValue = iValue * 10 + (pcName[i] - '0');
    }
    return iValue;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
static long long days_from_civil(long long llYear, int iMonth, int iDay)
{
    // Counting Jan and Feb in the previous year makes March the first month, so a leap day is
    // always the last day of the year.
    llYear -= iMonth <= 2;
    // Floor division into 400-year eras, also for negative years.
    long long llEra = (llYear >= 0 ? llYear : llYear - 399) / 400;
    long long llYoe = llYear - llEra * 400;
    // Day of the year counted from March 1. March gives (153*0+2)/5 = 0, and January gives
    // (153*10+2)/5 = 306.
    long long llDoy = (153 * (iMonth + (iMonth > 2 ? -3 : 9)) + 2) / 5 + iDay - 1;
    long long llDoe = llYoe * 365 + llYoe / 4 - llYoe / 100 + llDoy;
    return llEra * 146097 + llDoe - 719468;
}

// Inverse of days_from_civil: 0 gives day 1, tm_mon 0, tm_year 70. Only the three date fields are
// set.
static void civil_from_days(long long llDays, struct tm& rTm)
{
    llDays += 719468;
    long long llEra = (llDays >= 0 ? llDays : llDays - 146096) / 146097;
    long long llDoe = llDays - llEra * 146097;
    long long llYoe = (llDoe - llDoe / 1460 + llDoe / 36524 - llDoe / 146096) / 365;
    long long llDoy = llDoe - (365 * llYoe + llYoe / 4 - llYoe / 100);
    long long llMp = (5 * llDoy + 2) / 153;
    int iMonth = (int)(llMp < 10 ? llMp + 3 : llMp - 9);
    rTm.tm_mday = (int)(llDoy - (153 * llMp + 2) / 5 + 1);
    rTm.tm_mon = iMonth - 1;
    rTm.tm_year = (int)(llYoe + llEra * 400 + (iMonth <= 2) - 1900);
}

// Whether a name begins with the twelve digits of a start time.
static bool names_a_time(const char* pcName)
{
    for (int i = 0; i < 12; i++)
        if (pcName[i] < '0' || pcName[i] > '9')
            return false;
    return true;
}

// Indexed by tFileKind value, from FILE_KIND_OTHER to FILE_KIND_CDA.
static const char* const kapcKindExtension[] = {"", "mp3", "mp2", "wav", "cda"};

// The kind comes from the text after the last dot of the base name, case ignored. A dot in a
// folder name is not used, and a base name with no dot, or whose only dot comes first (".mp3"), is
// FILE_KIND_OTHER.
tFileKind fl_file_kind(const char* pcName)
{
    if (pcName == nullptr)
        return FILE_KIND_OTHER;
    const char* pcSlash = strrchr(pcName, '/');
    const char* pcBase = pcSlash != nullptr ? pcSlash + 1 : pcName;
    const char* pcDot = strrchr(pcBase, '.');
    if (pcDot == nullptr || pcDot == pcBase)
        return FILE_KIND_OTHER;
    for (int i = FILE_KIND_MP3; i <= FILE_KIND_CDA; i++)
        if (strcasecmp(pcDot + 1, kapcKindExtension[i]) == 0)
            return (tFileKind)i;
    return FILE_KIND_OTHER;
}

// A kind outside the table gives "".
const char* fl_kind_extension(tFileKind eKind)
{
    return eKind >= FILE_KIND_OTHER && eKind <= FILE_KIND_CDA ? kapcKindExtension[eKind] : "";
}

// Only mp3 and wav count. Recordings of other kinds are left out of catalogue lists and shown
// without a suffix.
bool fl_known_extension(const char* pcName)
{
    tFileKind eKind = fl_file_kind(pcName);
    return eKind == FILE_KIND_MP3 || eKind == FILE_KIND_WAV;
}

// Bytes below 0x20 and DEL become '_', so a name shows on one line. Bytes from 0x80 up are kept.
std::string fl_printable(const char* pcName)
{
    std::string sName = pcName != nullptr ? pcName : "";
    for (char& c : sName)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = '_';
    return sName;
}

std::string fl_translate(const char* pcName)
{
    if (pcName == nullptr)
        pcName = "";
    // A file copied onto the disk by hand is shown by its own name.
    if (!names_a_time(pcName))
        return fl_printable(pcName);
    // Positions: 0-1 day, 2-3 month, 4-5 year after 2000, 6-7 hour, 8-9 minute, 10-11 second.
    size_t uiLen = strlen(pcName);

    // The name holds the local time itself: it is normalised by the calendar
    // alone, which fills in the weekday and carries out-of-range fields
    // without any zone or daylight-saving shift, and costs no zone lookup
    // for each of a long list's entries.
    // A month of 00 is December of the year before, 13 January of the next.
    int iMonth = two_digits(pcName, uiLen, 2) - 1;
    // Month field 13 gives iMonth 12 and iYears 1, so month index 0 of the next year. Field 00
    // gives iMonth -1 and iYears -1, so index 11 of the year before.
    int iYears = iMonth < 0 ? -1 : iMonth / 12;
    long long llYear = 2000 + two_digits(pcName, uiLen, 4) + iYears;
    iMonth -= 12 * iYears;
    // The day is added to the 1st of the month, so day 00 is the last day of the month before and
    // day 32 runs into the next month. Hours, minutes and seconds up to 99 carry the same way.
    long long llSeconds = (days_from_civil(llYear, iMonth + 1, 1) + two_digits(pcName, uiLen, 0) - 1) * 86400LL +
                          two_digits(pcName, uiLen, 6) * 3600LL + two_digits(pcName, uiLen, 8) * 60LL +
                          two_digits(pcName, uiLen, 10);
    long long llDays = llSeconds / 86400;  // never negative: the year is 1999 or later
    long long llTime = llSeconds % 86400;
    struct tm rTm;
    memset(&rTm, 0, sizeof rTm);
    civil_from_days(llDays, rTm);
    rTm.tm_wday = (int)((llDays + 4) % 7);  // 1970-01-01 was a Thursday
    rTm.tm_hour = (int)(llTime / 3600);
    rTm.tm_min = (int)(llTime / 60 % 60);
    rTm.tm_sec = (int)(llTime % 60);

    // strftime gives 0 when the text does not fit, and the entry is then shown empty.
    char acText[FL_TEXT];
    if (strftime(acText, sizeof acText, "%a %d %b %Y %H:%M:%S", &rTm) == 0)
        acText[0] = '\0';
    std::string sText = acText;
    // The suffix comes from the table, so ".MP3" is shown as ".mp3".
    if (fl_known_extension(pcName))
        sText = sText + "." + fl_kind_extension(fl_file_kind(pcName));
    return sText;
}

// Names come in readdir order, unsorted, without "." and "..". Gives -1 when the folder cannot be
// opened, with the list left empty.
int fl_folder_names(const char* pcDir, std::vector<std::string>& rvsNames)
{
    rvsNames.clear();
    DIR* prDir = opendir(pcDir);
    if (prDir == nullptr)
        return -1;
    while (struct dirent* prEntry = readdir(prDir))
        if (strcmp(prEntry->d_name, ".") != 0 && strcmp(prEntry->d_name, "..") != 0)
            rvsNames.push_back(prEntry->d_name);
    closedir(prDir);
    return 0;
}

// Returns 1 only for two regular files of equal size with identical bytes, compared in 16 KiB
// chunks until a short read. A file that cannot be opened gives 0.
int fl_same_file(const char* pcOne, const char* pcOther)
{
    struct stat rOne, rOther;
    if (stat(pcOne, &rOne) != 0 || stat(pcOther, &rOther) != 0 || !S_ISREG(rOne.st_mode) || !S_ISREG(rOther.st_mode) ||
        rOne.st_size != rOther.st_size)
        return 0;
    FILE* prOne = fopen(pcOne, "rb");
    FILE* prOther = fopen(pcOther, "rb");
    int iSame = prOne != nullptr && prOther != nullptr;
    static char acOne[16384], acOther[16384];
    while (iSame) {
        size_t uiOne = fread(acOne, 1, sizeof acOne, prOne);
        size_t uiOther = fread(acOther, 1, sizeof acOther, prOther);
        iSame = uiOne == uiOther && memcmp(acOne, acOther, uiOne) == 0 && !ferror(prOne) && !ferror(prOther);
        if (uiOne < sizeof acOne)
            break;
    }
    if (prOne != nullptr)
        fclose(prOne);
    if (prOther != nullptr)
        fclose(prOther);
    return iSame;
}

// lstat is used, so a symlink to a folder gives 0. A null path also gives 0.
int check_dir(const char* pcPath)
{
    struct stat rStat;
    if (pcPath == nullptr || lstat(pcPath, &rStat) != 0)
        return 0;
    return S_ISDIR(rStat.st_mode) ? 1 : 0;
}

// The file name of a catalogue path: what follows the recordings folder or
// the recycle bin, else (a path from elsewhere) what follows its last "/".
// Whole: the kind is taken from it, however long the name.
static std::string name_of_path(const char* pcPath, bool bRemoved)
{
    const char* pcPrefix = bRemoved ? RECYCLE_DIR : RECORDINGS_DIR;
    const char* pcName;
    if (starts_with(pcPath, pcPrefix)) {
        pcName = pcPath + strlen(pcPrefix);
    } else {
        const char* pcSlash = strrchr(pcPath, '/');
        pcName = pcSlash ? pcSlash + 1 : pcPath;
    }
    return pcName;
}

// Which prefix is stripped depends on whether the path lies in the recycle bin.
std::string fl_shown_name(const char* pcPath)
{
    if (pcPath == nullptr)
        pcPath = "";
    return fl_translate(name_of_path(pcPath, starts_with(pcPath, RECYCLE_DIR)).c_str());
}

static bool same_name(const std::string& sOne, const std::string& sOther)
{
    return strcasecmp(sOne.c_str(), sOther.c_str()) == 0;
}

// Each name gets " (n)" before its extension, counting from 2, until it clashes neither with
// earlier results nor with vsTaken, case ignored. "a.mp3" with "A.MP3" taken becomes "a (2).mp3".
// Without an extension, or for ".x", the number goes at the end: ".x (2)". Duplicates within
// vsNames are numbered too.
std::vector<std::string> fl_unique_names(const std::vector<std::string>& vsNames,
                                         const std::vector<std::string>& vsTaken)
{
    std::vector<std::string> vsUnique;
    for (const std::string& sName : vsNames) {
        size_t uiDot = sName.rfind('.');
        if (uiDot == std::string::npos || uiDot == 0)
            uiDot = sName.size();
        std::string sCandidate = sName;
        for (int iNumber = 2;; iNumber++) {
            bool bTaken = false;
            for (const std::string& sEarlier : vsUnique)
                bTaken = bTaken || same_name(sEarlier, sCandidate);
            for (const std::string& sThere : vsTaken)
                bTaken = bTaken || same_name(sThere, sCandidate);
            if (!bTaken)
                break;
            sCandidate = sName.substr(0, uiDot) + " (" + std::to_string(iNumber) + ")" + sName.substr(uiDot);
        }
        vsUnique.push_back(sCandidate);
    }
    return vsUnique;
}

// A free name is returned as it is. If the name exists in pcFolder with the same bytes as pcPath,
// that existing name is returned and *pbThere is set. If it exists with other bytes, the name is
// marked taken and the next number is tried. pcFolder is joined to the entry with no separator
// added.
std::string fl_free_name(const std::string& sName, const char* pcPath, const std::vector<std::string>& vsChosen,
                         const char* pcFolder, const std::vector<std::string>& vsThere, bool* pbThere)
{
    std::vector<std::string> vsTaken = vsChosen;
    for (;;) {
        std::string sFree = fl_unique_names({sName}, vsTaken)[0];
        const std::string* psThere = nullptr;
        for (const std::string& s : vsThere)
            if (same_name(s, sFree))
                psThere = &s;
        bool bSame = psThere != nullptr && fl_same_file(pcPath, (std::string(pcFolder) + *psThere).c_str());
        if (psThere == nullptr || bSame) {
            if (pbThere != nullptr)
                *pbThere = bSame;
            return bSame ? *psThere : sFree;
        }
        vsTaken.push_back(*psThere);
    }
}

// The row is in the recycle bin when the removed column is present and its text is non-empty and
// does not begin with '0'.
static bool is_removed(int iColumns, char** apcValues)
{
    if (iColumns <= FL_COL_REMOVED)
        return false;
    const char* pcRemoved = apcValues[FL_COL_REMOVED];
    return pcRemoved != nullptr && pcRemoved[0] != '0' && pcRemoved[0] != '\0';
}

// Reaches row_step through sqlite3_exec's user pointer.
typedef struct {
    tMenuHandler pfDelete;  // the entries' delete handler
    bool bEveryRow;         // a queue: each of its rows, recording or not, so the delete key reaches it
} tRowLoad;

// One catalogue row.
static int row_step(void* pvLoad, int iColumns, char** apcValues, char**)
{
    const tRowLoad* prLoad = static_cast<const tRowLoad*>(pvLoad);
    if (iColumns <= FL_COL_FILENAME)
        return 0;
    const char* pcPath = apcValues[FL_COL_FILENAME] ? apcValues[FL_COL_FILENAME] : "";
    if (!prLoad->bEveryRow && !fl_known_extension(pcPath))
        return 0;

    std::string sText = fl_translate(name_of_path(pcPath, is_removed(iColumns, apcValues)).c_str());
    if (iNextEntryNumber != 0) {
        char acPrefix[16];
        // Number 7 gives "07-".
        snprintf(acPrefix, sizeof acPrefix, "%02d-", iNextEntryNumber++);
        sText.insert(0, acPrefix);
    }
    intptr_t iId = sqlTextToInt(apcValues[FL_COL_ID]);
    menu_browser.add(sText.c_str(), action_filelist, prLoad->pfDelete, nullptr, pcPath, (void*)iId);
    return 0;
}

// Empties the browser and fills it with the rows of one statement.
static int load_rows(const char* pcSql, tMenuHandler pfDelete, bool bEveryRow = false)
{
    menu_browser.clear();
    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb != nullptr) {
        char* pcError = nullptr;
        tRowLoad rLoad = {pfDelete, bEveryRow};
        if (sqlite3_exec(pDb, pcSql, row_step, &rLoad, &pcError) != SQLITE_OK) {
            char acError[FL_STATEMENT];
            logEscapeText(acError, sizeof acError, pcError ? pcError : "");
            syslog(LOG_ERR, "ERR: filelist %s", acError);
        }
        sqlite3_free(pcError);
        sqlCloseDb(pDb);
    }
    menu_browser.rewind();
    return menu_browser.list_length;
}

// pcCondition is appended after the table name as it stands. Every row is kept and numbering
// starts at 1.
int filelist_load_masked(const char*, const char* pcCondition, tMenuHandler pfDelete)
{
    char acSql[FL_STATEMENT];
    iNextEntryNumber = 1;
    snprintf(acSql, sizeof acSql, "SELECT * from zq80_recordings %s", pcCondition ? pcCondition : "");
    return load_rows(acSql, pfDelete, true);
}

// Joins a strftime format and the value it must equal from the set parts. Year 24 and day 5 give
// "%Y%d" and "202405". The recycle bin takes precedence over any date, and with no date parts the
// newest FL_NEWEST kept rows are listed.
int filelist_load_quoted(const char*, tSearchInfo rInfo, tMenuHandler pfDelete)
{
    char acFormat[FL_DATE_PART] = "";
    char acValue[FL_DATE_PART] = "";
    char acSql[FL_STATEMENT];

    iNextEntryNumber = 0;
    if (rInfo.cYear != SEARCH_ANY) {
        strcat(acFormat, "%Y");
        snprintf(acValue + strlen(acValue), sizeof acValue - strlen(acValue), "20%02d", rInfo.cYear);
    }
    if (rInfo.cMonth != SEARCH_ANY) {
        strcat(acFormat, "%m");
        snprintf(acValue + strlen(acValue), sizeof acValue - strlen(acValue), "%02d", rInfo.cMonth);
    }
    if (rInfo.cDay != SEARCH_ANY) {
        strcat(acFormat, "%d");
        snprintf(acValue + strlen(acValue), sizeof acValue - strlen(acValue), "%02d", rInfo.cDay);
    }

    if (rInfo.ucRecycleBin) {
        snprintf(acSql, sizeof acSql,
                 " SELECT * from zq80_recordings where rec_removed >= 1 order by rec_timestamp DESC LIMIT %d;",
                 FL_NEWEST);
    } else if (acFormat[0] != '\0') {
        // Names and displays show the board's local time: the date is matched
        // in the zone in force, with its own offset at that moment.
        snprintf(acSql, sizeof acSql,
                 "SELECT * from zq80_recordings where strftime('%s',rec_timestamp,'unixepoch','localtime') == "
                 "'%s' AND ((rec_removed is null) or (rec_removed =0)) order by rec_timestamp DESC;",
                 acFormat, acValue);
    } else {
        snprintf(acSql, sizeof acSql,
                 "SELECT * from zq80_recordings where (rec_removed is null) or (rec_removed =0) "
                 "order by rec_timestamp DESC LIMIT %d;",
                 FL_NEWEST);
    }
    return load_rows(acSql, pfDelete);
}

// Lists every row, removed ones included, without setting the numbering.
int load_masked_filelist(const char*, tMenuHandler pfDelete)
{
    return load_rows("SELECT * FROM zq80_recordings order by rec_timestamp DESC;", pfDelete);
}

int load_filelist(const char* pcPath)
{
    return load_masked_filelist(pcPath, delete_recording);
}

// CD audio tracks count here, though catalogue lists leave them out.
static bool playable_extension(const char* pcName)
{
    return fl_known_extension(pcName) || fl_file_kind(pcName) == FILE_KIND_CDA;
}

// A failed mount is only logged, and the listing then shows whatever the mount point holds.
// Entries are sorted by alphasort, and each one is freed once read.
int load_cd()
{
    menu_browser.clear();
    if (mount(CD_NODE, CD_MOUNT_DIR, "iso9660", MS_RDONLY, nullptr) != 0)
        syslog(LOG_ERR, "ERR: mount %s: %s", CD_NODE, strerror(errno));

    struct dirent** aprEntries = nullptr;
    // A failed scan gives -1, so the loop is skipped.
    int iEntries = scandir(CD_MOUNT_DIR, &aprEntries, nullptr, alphasort);
    for (int i = 0; i < iEntries; i++) {
        const char* pcName = aprEntries[i]->d_name;
        if (strcmp(pcName, ".") != 0 && strcmp(pcName, "..") != 0 && playable_extension(pcName)) {
            std::string sPath = std::string(CD_MOUNT_DIR) + pcName;
            menu_browser.add(fl_printable(pcName).c_str(), action_filelist, nullptr, nullptr, sPath.c_str(), nullptr);
        }
        free(aprEntries[i]);
    }
    free(aprEntries);

    if (menu_browser.list_length > 0)
        menu_browser.rewind();
    // Unmounted after listing. The count of entries added is returned.
    umount(CD_MOUNT_DIR);
    return menu_browser.list_length;
}
