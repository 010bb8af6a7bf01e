/*
 * Checks how recording names become the text the browser shows and the kind they are judged to be,
 * how a folder is told from other paths, and how the browser list is filled from the recordings
 * catalogue and from the disc's folder. Catalogue tests start from fresh databases and put rows in
 * with raw SQL under a fixed time zone. They then call a loader and read the result back through
 * menu_browser, walking list_length nodes from start along next. Each load replaces what the list
 * held before, and the numbers a queue puts before its entries carry on from one load to the next
 * through iNextEntryNumber.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "filelists.h"
#include "menu_declarations.h"
#include "recycle.h"

namespace {

// A name that starts with twelve digits is read as day, month, two-digit year of 20xx, hour,
// minute and second, and is shown with its weekday; anything may follow the digits, and a
// lower-case .mp3 or .wav is added only when the last extension is one of those. Fields out of
// range are normalised like a calendar: 32 Jan 2010 at hour 25 becomes 2 Feb 01:00, month 13 of
// 2010 is January 2011, month 0 is December of the year before, and month 99 of 2099 lands 98
// months on, in March 2107.
TEST(FlTranslate, StartTimeOfTheNameAndItsKind)
{
    struct {
        const char* pcName;
        const char* pcText;
    } kCases[] = {
        {"190210105136.mp3", "Fri 19 Feb 2010 10:51:36.mp3"},
        {"311299235959.wav", "Thu 31 Dec 2099 23:59:59.wav"},
        // The kind is the last extension's alone.
        {"290224120000-mp3-x.wav", "Thu 29 Feb 2024 12:00:00.wav"},
        {"171226030514.mp3.wav", "Thu 17 Dec 2026 03:05:14.wav"},
        {"171226030514.wav.Mp3", "Thu 17 Dec 2026 03:05:14.mp3"},
        {"171226030514.mp3x", "Thu 17 Dec 2026 03:05:14"},
        {"171226030514 mp3", "Thu 17 Dec 2026 03:05:14"},
        {"010110000000", "Fri 01 Jan 2010 00:00:00"},
        // Fields past their range carry over; non-digits count 0.
        {"320110250000.mp3", "Tue 02 Feb 2010 01:00:00.mp3"},
        {"011310120000.mp3", "Sat 01 Jan 2011 12:00:00.mp3"},
        {"019999000000.wav", "Tue 01 Mar 2107 00:00:00.wav"},
        {"150010000000", "Tue 15 Dec 2009 00:00:00"},
        {"190210105136.MP3", "Fri 19 Feb 2010 10:51:36.mp3"},
        {"190210105136_Take.Wav", "Fri 19 Feb 2010 10:51:36.wav"},
        // No start time in the name (a copy made by hand): the name itself.
        {"1902x0105136.mp3", "1902x0105136.mp3"},
        {"UPPER.MP3", "UPPER.MP3"},
        {"xa.wav", "xa.wav"},
        {"19021010513.wav", "19021010513.wav"},
        {"mp3", "mp3"},
        {"", ""},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(fl_translate(c.pcName), c.pcText) << c.pcName;
}

// One judge of a file's kind for every place that asks.
TEST(FlFileKind, LastExtensionOfTheNameInAnyCase)
{
    // The kind is taken from what follows the last dot of the last path component, compared
    // without case. A dot inside a folder name counts for nothing, and a component that is only a
    // dot and an extension, such as .wav, or one that ends in a bare dot, is OTHER. A null name is
    // accepted and is OTHER.
    struct {
        const char* pcName;
        tFileKind eKind;
    } kCases[] = {
        {"a.mp3", FILE_KIND_MP3},
        {"A.MP3", FILE_KIND_MP3},
        {"b.Wav", FILE_KIND_WAV},
        {"c.mp2", FILE_KIND_MP2},
        {"T01.CDA", FILE_KIND_CDA},
        {"talk.mp3.wav", FILE_KIND_WAV},
        {"talk.wav.mp3", FILE_KIND_MP3},
        {"/recordings/x.wav/notes", FILE_KIND_OTHER},
        {"/recordings/mp3.d/x.wav", FILE_KIND_WAV},
        {"a.mp3x", FILE_KIND_OTHER},
        {"a.mp", FILE_KIND_OTHER},
        {"a.mp3.", FILE_KIND_OTHER},
        {"mp3", FILE_KIND_OTHER},
        {"wav-notes.txt", FILE_KIND_OTHER},
        {".wav", FILE_KIND_OTHER},
        {"/recordings/.mp3", FILE_KIND_OTHER},
        {"..x.mp3", FILE_KIND_MP3},
        {"", FILE_KIND_OTHER},
        {nullptr, FILE_KIND_OTHER},
    };
    for (const auto& c : kCases) {
        // Streaming a null char pointer into the failure message is undefined, so a fixed text
        // names it instead.
        const char* pcName = c.pcName ? c.pcName : "(null)";
        EXPECT_EQ(fl_file_kind(c.pcName), c.eKind) << pcName;
        // Only MP3 and WAV count as known extensions; MP2 and CDA have kinds of their own, but
        // fl_known_extension is false for them.
        EXPECT_EQ(fl_known_extension(c.pcName), c.eKind == FILE_KIND_MP3 || c.eKind == FILE_KIND_WAV) << pcName;
    }
    EXPECT_STREQ(fl_kind_extension(FILE_KIND_MP3), "mp3");
    // The extension comes without its dot; OTHER gives an empty string.
    EXPECT_STREQ(fl_kind_extension(FILE_KIND_OTHER), "");
}

// The kind comes from the whole name, however long.
TEST(FlShownName, LongNamesKeepTheirKind)
{
    const std::string sLong(60, 'x');
    // Each name runs past sixty characters after its twelve digits. The shown text depends only on
    // the last component, so the recordings folder, its trash and the disc all give the same form.
    struct {
        std::string sPath;
        const char* pcText;
    } kCases[] = {
        {"/recordings/190210105136 " + sLong + ".mp3", "Fri 19 Feb 2010 10:51:36.mp3"},
        {"/recordings/trash/190210105136 " + sLong + ".wav", "Fri 19 Feb 2010 10:51:36.wav"},
        {"/mnt/cdrom/190210105136 " + sLong + ".mp3", "Fri 19 Feb 2010 10:51:36.mp3"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(fl_shown_name(c.sPath.c_str()), c.pcText) << c.sPath;
}

TEST(CheckDir, OnlyARealFolder)
{
    ASSERT_EQ(mkdir("/tmp/dir", 0755), 0);
    std::ofstream("/tmp/file") << "x";
    ASSERT_EQ(symlink("/tmp/dir", "/tmp/link"), 0);
    // A symbolic link to a folder gives 0, just like a plain file or a missing path, so the link
    // is judged itself and not the folder it points to.
    EXPECT_EQ(check_dir("/tmp/dir"), 1);
    EXPECT_EQ(check_dir("/tmp/file"), 0);
    EXPECT_EQ(check_dir("/tmp/link"), 0);
    EXPECT_EQ(check_dir("/tmp/missing"), 0);
}

// Reads list_length names from menu_browser.start along next, so the list must hold at least that
// many nodes; with a length of 0 it returns an empty vector without touching start.
std::vector<std::string> names()
{
    std::vector<std::string> v;
    const tNode* p = menu_browser.start;
    for (int i = 0; i < menu_browser.list_length; i++, p = p->next)
        v.push_back(p->name);
    return v;
}

std::vector<std::string> paths()
{
    std::vector<std::string> v;
    const tNode* p = menu_browser.start;
    for (int i = 0; i < menu_browser.list_length; i++, p = p->next)
        v.push_back(p->path);
    return v;
}

// A value of 255 in day, month or year matches any, so filter(255, 1, 10) is all of January 2010.
// The last argument picks the bin, where 1 lists removed rows and, as the date test shows, ignores
// the date.
tSearchInfo filter(int iDay, int iMonth, int iYear, int iBin = 0)
{
    return {(unsigned char)iDay, (unsigned char)iMonth, (unsigned char)iYear, 255, 255, 255, (unsigned char)iBin};
}

class Loaders : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        // The zone the recorder sets; the C library reads it as an hour ahead all year.
        setenv("TZ", "GMT-1,GMT-2", 1);
        // tzset makes the C library read the TZ just set, before mktime in add uses it.
        tzset();
    }

    // A row for a recording started at the local time of its name.
    void add(const std::string& sPath, const char* pcLocal, const char* pcRemoved = "NULL", int iListPlay = 0)
    {
        // Zeroed so the fields strptime leaves alone start from 0 rather than from garbage.
        struct tm rTm = {};
        strptime(pcLocal, "%Y-%m-%d %H:%M:%S", &rTm);
        // -1 lets mktime decide whether summer time applies, so the stored timestamp is that local
        // time's own instant.
        rTm.tm_isdst = -1;
        long lStart = (long)mktime(&rTm);
        std::string sQuoted;
        // Single quotes are doubled so a path containing one stays inside the SQL string literal;
        // pcRemoved is spliced in as SQL text, so callers pass NULL, 0 or 1 literally.
        for (char c : sPath)
            sQuoted += c == '\'' ? std::string("''") : std::string(1, c);
        raw_sql(kCatalogueDb,
                "INSERT INTO zq80_recordings (rec_filename, rec_timestamp, rec_removed, listplay) VALUES ('" + sQuoted +
                    "', " + std::to_string(lStart) + ", " + pcRemoved + ", " + std::to_string(iListPlay) + ");");
    }
};

// Rows with rec_removed NULL or 0 are outside the bin, and 1 is inside it. The match is on the
// local date: 00:30 on 16 Jan 2010, an hour ahead of UTC, is 23:30 on the 15th in UTC, yet it is
// found only under the 16th. Lists come newest first, as the unfiltered case shows.
TEST_F(Loaders, DateFilterMatchesTheLocalDateOfTheName)
{
    add("/recordings/190210105136.mp3", "2010-02-19 10:51:36");
    add("/recordings/150110233000.wav", "2010-01-15 23:30:00");
    add("/recordings/160110003000.mp3", "2010-01-16 00:30:00");
    add("/recordings/020710233000.mp3", "2010-07-02 23:30:00");
    add("/recordings/trash/190210120000.mp3", "2010-02-19 12:00:00", "1");
    add("/recordings/050311080000.mp3", "2011-03-05 08:00:00", "0");

    struct {
        tSearchInfo rInfo;
        std::vector<std::string> vWant;
    } kCases[] = {
        {filter(19, 2, 10), {"Fri 19 Feb 2010 10:51:36.mp3"}},
        {filter(15, 1, 10), {"Fri 15 Jan 2010 23:30:00.wav"}},
        {filter(16, 1, 10), {"Sat 16 Jan 2010 00:30:00.mp3"}},
        {filter(2, 7, 10), {"Fri 02 Jul 2010 23:30:00.mp3"}},
        {filter(255, 1, 10), {"Sat 16 Jan 2010 00:30:00.mp3", "Fri 15 Jan 2010 23:30:00.wav"}},
        {filter(255, 255, 11), {"Sat 05 Mar 2011 08:00:00.mp3"}},
        {filter(3, 7, 10), {}},
        {filter(255, 255, 255),
         {"Sat 05 Mar 2011 08:00:00.mp3", "Fri 02 Jul 2010 23:30:00.mp3", "Fri 19 Feb 2010 10:51:36.mp3",
          "Sat 16 Jan 2010 00:30:00.mp3", "Fri 15 Jan 2010 23:30:00.wav"}},
        // The bin ignores the date.
        {filter(1, 1, 1, 1), {"Fri 19 Feb 2010 12:00:00.mp3"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.rInfo.cDay) + "-" + std::to_string(c.rInfo.cMonth) + "-" +
                     std::to_string(c.rInfo.cYear));
        // Each load returns how many entries it made and leaves current on the first one, so the
        // same rows can be loaded again under another filter.
        EXPECT_EQ(filelist_load_quoted("/recordings", c.rInfo, delete_recording), (int)c.vWant.size());
        EXPECT_EQ(names(), c.vWant);
        EXPECT_EQ(menu_browser.current, menu_browser.start);
    }
}

TEST_F(Loaders, NewestFiftyOutsideAndInsideTheBin)
{
    // Makes 120 rows one second apart; odd i are removed (i % 2 is 1) and even i are not, so each
    // side holds 60 rows.
    raw_sql(kCatalogueDb,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
            "INSERT INTO zq80_recordings (rec_filename, rec_timestamp, rec_removed) "
            "SELECT printf('/recordings/%012d.mp3', i), 1262300000 + i, i % 2 FROM n;");
    // Only the 50 newest rows outside the bin are listed: even i from 120 down to 22, since (120 -
    // 22) / 2 + 1 = 50.
    EXPECT_EQ(filelist_load_quoted("", filter(255, 255, 255), delete_recording), 50);
    EXPECT_EQ(paths().front(), "/recordings/000000000120.mp3");
    EXPECT_EQ(paths().back(), "/recordings/000000000022.mp3");
    EXPECT_EQ(menu_browser.start->delete_, delete_recording);
    // In the bin the odd rows start at 119, and each node keeps the delete handler passed to the
    // load that made it.
    EXPECT_EQ(filelist_load_quoted("", filter(255, 255, 255, 1), recycle_delete), 50);
    EXPECT_EQ(paths().front(), "/recordings/000000000119.mp3");
    EXPECT_EQ(menu_browser.start->delete_, recycle_delete);
}

// Paths are outside input: short, foreign, long or odd ones are shown
// without a read past their end, with the whole path and the row's id kept.
TEST_F(Loaders, EntriesOfOddPathsNumberedInQueueOrder)
{
    add("/recordings/190210105136.mp3", "2010-02-19 10:51:36", "0", 2);
    add("x.mp3", "2010-02-20 10:00:00", "1", 1);
    add("/recordings/trash/b.wav", "2010-02-21 10:00:00", "1", 3);
    add("/recordings/it's $(reboot) `x`.mp3", "2010-02-22 10:00:00", "NULL", 4);
    add("/recordings/notes.txt", "2010-02-23 10:00:00", "NULL", 5);
    add("/recordings/trash/" + std::string(60, '1') + ".mp3", "2010-02-24 10:00:00", "1", 6);
    raw_sql(kCatalogueDb, "INSERT INTO zq80_recordings (rec_filename, listplay) VALUES (NULL, 7);");
    add("/recordings/UPPER.MP3", "2010-02-25 10:00:00", "0", 8);
    // Not queued; by their last extensions no recordings either.
    add("/recordings/mp3 notes.txt", "2010-02-26 10:00:00", "0", 0);
    add("/recordings/mp3.d/wav", "2010-02-27 10:00:00", "0", 0);

    // A queue shows each of its rows, recordings or not, so that each can be taken out.
    EXPECT_EQ(filelist_load_masked("", "where listplay > 0 order by listplay", delete_recording), 8);
    // Queue entries carry a two-digit number in listplay order. Names with a start time are shown
    // translated and others by their last component. The row without a file name shows nothing
    // after its number and has an empty path, and the sixty ones of the trash file read as 11 Nov
    // 2011 11:11:11.
    EXPECT_EQ(names(), (std::vector<std::string>{"01-x.mp3", "02-Fri 19 Feb 2010 10:51:36.mp3", "03-b.wav",
                                                 "04-it's $(reboot) `x`.mp3", "05-notes.txt",
                                                 "06-Fri 11 Nov 2011 11:11:11.mp3", "07-", "08-UPPER.MP3"}));
    EXPECT_EQ(paths()[0], "x.mp3");
    EXPECT_EQ(paths()[3], "/recordings/it's $(reboot) `x`.mp3");
    EXPECT_EQ(paths()[6], "");
    // The second entry is the row inserted first, so its data of 1 is that row's id and not its
    // place in the queue.
    EXPECT_EQ((intptr_t)menu_browser.start->next->data, 1);
    EXPECT_EQ(menu_browser.start->prev->prev->delete_, delete_recording);
    // Eight entries used the numbers 1 to 8, so the next numbered load starts at 9.
    EXPECT_EQ(iNextEntryNumber, 9);

    // The whole catalogue lists only recordings, and goes on with the
    // numbers; a search has none.
    EXPECT_EQ(load_filelist("/recordings/"), 6);
    // The whole catalogue keeps only MP3 and WAV names, in or out of the bin: six of the ten rows,
    // leaving out the text files, the missing name and mp3.d/wav.
    EXPECT_EQ(names().front().substr(0, 3), "09-");
    // The search lists the three recordings outside the bin and puts no number before them.
    EXPECT_EQ(filelist_load_quoted("", filter(255, 255, 255), delete_recording), 3);
    EXPECT_EQ(names().front(), "UPPER.MP3");
}

TEST_F(Loaders, MissingCatalogueListsNothing)
{
    // With the catalogue file gone the load finds no rows, and the entry added beforehand is
    // dropped, not kept.
    ASSERT_EQ(unlink(kCatalogueDb), 0);
    menu_browser.add("old", nullptr, nullptr, nullptr, "/recordings/old.mp3", nullptr);
    EXPECT_EQ(load_filelist("/recordings/"), 0);
    EXPECT_EQ(menu_browser.start, nullptr);
}

// The disc's folder without "." and "..", and nothing else left out.
TEST(LoadCd, PlayableFilesByName)
{
    // Fourteen files, including names starting with a dash or two dots, mixed-case extensions,
    // near misses such as mp3x and cdaudio, and one with a control byte and a line break in its
    // name.
    for (const char* pcName : {"b.wav", "a.mp3", "notes.txt", "-first.mp3", "t01.cda", "..x.mp3", "mp3", "C.WAV",
                               "T02.CDA", "d.Mp3", "e.mp3x", "f.wavs", "g.cdaudio", "e\x01\n.wav"})
        std::ofstream(std::string("/mnt/cdrom/") + pcName) << "x";
    // Nine are playable by their last extension (mp3, wav or cda in any case). The list is sorted
    // by byte value, so the dash and dot names lead and upper case comes before lower case. Disc
    // entries get no delete handler.
    EXPECT_EQ(load_cd(), 9);
    // Control characters are shown replaced; the path stays the file's.
    EXPECT_EQ(names(), (std::vector<std::string>{"-first.mp3", "..x.mp3", "C.WAV", "T02.CDA", "a.mp3", "b.wav", "d.Mp3",
                                                 "e__.wav", "t01.cda"}));
    EXPECT_EQ(paths()[4], "/mnt/cdrom/a.mp3");
    EXPECT_EQ(paths()[7], "/mnt/cdrom/e\x01\n.wav");
    EXPECT_EQ(menu_browser.start->delete_, nullptr);
}

TEST(LoadCd, EmptyDiscListsNothing)
{
    // With no files the count is 0 and there is no current entry.
    EXPECT_EQ(load_cd(), 0);
    EXPECT_EQ(menu_browser.current, nullptr);
}

}  // namespace
