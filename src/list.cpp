// The play, USB and CD queues, kept in the catalogue's position columns and
// shown in the recordings browser.
#include "list.h"

#include <libintl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include <sqlite3.h>

#include "filelists.h"
#include "framebuffer.h"
#include "keymap.h"
#include "menu.h"
#include "menu_declarations.h"
#include "playmode.h"
#include "recycle.h"
#include "search.h"
#include "sqlite.h"
#include "texts.h"
#include "write_cd.h"
#include "write_usb.h"

#define LIST_TABLE "zq80_recordings"
#define LIST_CONDITION 64
#define LIST_MESSAGE 100

// Describes one queue: the catalogue column that holds a row's place in it, where a value above 0
// means queued; the filter that loads it into the browser; and the soft key label with its
// handler. shown_queue tells the queues apart by that handler alone, so each pfAction must be
// distinct.
typedef struct {
    const char* pcColumn;
    const char* pcCondition;  // the rows of the queue, in order
    const char* pcLabel;      // the action soft key
    tMenuHandler pfAction;
} tQueue;

// queue_of indexes this array by tListType, and list_show gets its index back from a pointer
// difference, so the entries must stay in the enum's order.
static const tQueue arQueues[] = {
    // Fits soft key 1.
    {"listplay", "where listplay > 0 order by listplay", N_("Play"), list_doplay},
    // Fits soft key 1.
    {"listusb", "where listusb > 0 order by listusb", N_("USB"), list_dousb},
    // Fits soft key 1.
    {"listcd", "where listcd > 0 order by listcd", N_("Burn"), list_docd},
};
static const int QUEUES = sizeof arQueues / sizeof arQueues[0];

// The word in the messages: the column without "list".
static const char* queue_word(const tQueue& rQueue)
{
    // Skips the four letters of "list", so "listusb" gives "usb".
    return rQueue.pcColumn + 4;
}

// The queue whose bar is shown in the browser, or null.
static const tQueue* shown_queue()
{
    // Only the bar's first item is checked. list_show puts the queue's action there, both in its
    // empty case and through browser_bar.
    if (bottom_menu_undef.start == nullptr)
        return nullptr;
    for (const tQueue& rQueue : arQueues)
        if (bottom_menu_undef.start->handler == rQueue.pfAction)
            return &rQueue;
    return nullptr;
}

static int position_of(sqlite3* pDb, const tQueue& rQueue, int iRecId)
{
    char acCondition[LIST_CONDITION];
    snprintf(acCondition, sizeof acCondition, "rec_id=%d", iRecId);
    return sqlGetInteger(pDb, LIST_TABLE, rQueue.pcColumn, acCondition);
}

static int set_position(sqlite3* pDb, const tQueue& rQueue, int iRecId, int iPosition)
{
    char acCondition[LIST_CONDITION];
    snprintf(acCondition, sizeof acCondition, "rec_id=%d", iRecId);
    return sqlUpdateInteger(pDb, LIST_TABLE, acCondition, rQueue.pcColumn, iPosition);
}

// Positions 1..n in the stored order, whatever moves, deletions or rows
// removed behind the queue's back left; equal positions keep the row order.
static void renumber(sqlite3* pDb, const tQueue& rQueue)
{
    char acSql[160];
    // Sorting ties by rec_id makes the new numbering repeatable. For example, rows 7:2, 3:5 and
    // 9:5 become 7:1, 3:2 and 9:3.
    snprintf(acSql, sizeof acSql, "SELECT rec_id, %s FROM " LIST_TABLE " WHERE %s > 0 ORDER BY %s, rec_id;",
             rQueue.pcColumn, rQueue.pcColumn, rQueue.pcColumn);
    char** ppcTable = nullptr;
    int iRows = 0;
    int iColumns = 0;
    // The result has a first row of column names, so data row i holds rec_id at index 2*i and the
    // position at 2*i+1. Any other column count means the table is not used.
    if (sqlGetTable(pDb, acSql, &ppcTable, &iRows, &iColumns) != 0 || iColumns != 2) {
        sqlFreeTable(ppcTable);
        return;
    }
    // One write of the file for the whole queue, and all or nothing.
    bool bBatch = sqlite3_exec(pDb, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 1; i <= iRows; i++) {
        // Only rows whose stored value differs from their new place are written.
        if (sqlTextToInt(ppcTable[2 * i + 1]) != i)
            set_position(pDb, rQueue, sqlTextToInt(ppcTable[2 * i]), i);
    }
    if (bBatch && sqlite3_exec(pDb, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        syslog(LOG_ERR, "ERR: list renumber %s: %s", rQueue.pcColumn, sqlite3_errmsg(pDb));
        sqlite3_exec(pDb, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    sqlFreeTable(ppcTable);
}

int list_renumber_all()
{
    // Returns -1 only when the catalogue cannot be opened; otherwise 0, whatever each renumbering
    // did.
    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb == nullptr)
        return -1;
    for (const tQueue& rQueue : arQueues)
        renumber(pDb, rQueue);
    sqlCloseDb(pDb);
    return 0;
}

static const tQueue* queue_of(tListType eList)
{
    return (int)eList >= 0 && (int)eList < QUEUES ? &arQueues[eList] : nullptr;
}

// Always returns 0. The outcome appears only as a message on the display, shown after the
// catalogue is closed.
int list_append(tListType eList, int iRecId)
{
    const tQueue* prQueue = queue_of(eList);
    if (prQueue == nullptr || iRecId <= 0)
        return 0;
    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb == nullptr)
        return 0;

    char acCondition[LIST_CONDITION];
    snprintf(acCondition, sizeof acCondition, "rec_id=%d", iRecId);
    // A rec_id with no row would be updated to no effect, so it is turned away here.
    if (sqlGetInteger(pDb, LIST_TABLE, "count(*)", acCondition) == 0) {
        syslog(LOG_ERR, "ERR: list_append no recording %d", iRecId);
        sqlCloseDb(pDb);
        return 0;
    }

    char acMessage[LIST_MESSAGE];
    acMessage[0] = '\0';
    if (position_of(pDb, *prQueue, iRecId) > 0) {
        snprintf(acMessage, sizeof acMessage,
                 gettext("\x01"
                         "Already in %s queue"),
                 queue_word(*prQueue));
    } else {
        // Renumbering first makes the highest position equal the count. Positions 1, 2 and 4
        // become 1, 2 and 3, so the new row gets 4.
        renumber(pDb, *prQueue);
        snprintf(acCondition, sizeof acCondition, "%s>0 order by %s DESC LIMIT 1", prQueue->pcColumn,
                 prQueue->pcColumn);
        int iNext = sqlGetInteger(pDb, LIST_TABLE, prQueue->pcColumn, acCondition) + 1;
        // The position is read back so that "Added" is shown only when the write actually landed.
        if (set_position(pDb, *prQueue, iRecId, iNext) == 0 && position_of(pDb, *prQueue, iRecId) == iNext)
            snprintf(acMessage, sizeof acMessage,
                     gettext("\x01"
                             "Added to %s queue(%d)"),
                     queue_word(*prQueue), iNext);
    }
    sqlCloseDb(pDb);
    if (acMessage[0] != '\0')
        assert_lcd(acMessage);
    return 0;
}

// Returns the number of entries loaded, or 0 for an unknown queue or an empty one.
int list_show(tListType eList)
{
    const tQueue* prQueue = queue_of(eList);
    if (prQueue == nullptr)
        return 0;
    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb != nullptr) {
        // Renumbering before loading makes each entry's place in the view equal its stored
        // position, which list_handlekey depends on.
        renumber(pDb, *prQueue);
        sqlCloseDb(pDb);
    }

    // list_delete is passed as the view's delete handler, so deleting an entry takes it out of
    // this queue only.
    int iEntries = filelist_load_masked("", prQueue->pcCondition, list_delete);
    if (iEntries == 0) {
        bottom_menu_undef.clear();
        bottom_menu_undef.add(gettext(prQueue->pcLabel), prQueue->pfAction);
        assert_lcd("Nothing in list");
        menu_show(menudummy, bottom_menu_default);
        // With nothing to browse, the pause key plays the latest recording instead of the
        // highlighted entry.
        transport_key.pse_handler = play_latest_recording;
        return 0;
    }
    browser_bar(gettext(prQueue->pcLabel), prQueue->pfAction, default_menu_wrapper);
    transport_key.pse_handler = play_db_recording;
    menu_show(menu_browser, bottom_menu_undef);
    return iEntries;
}

// "%02d-" and the old name after its number.
static void set_prefix(tNode* prNode, int iPosition)
{
    // Only the text up to the first dash is replaced. "03-Song" at position 2 becomes "02-Song",
    // while a name without a dash just gets the prefix.
    const char* pcDash = strchr(prNode->name, '-');
    std::string sName = pcDash ? pcDash + 1 : prNode->name;
    char acPrefix[16];
    snprintf(acPrefix, sizeof acPrefix, "%02d-", iPosition);
    sName.insert(0, acPrefix);
    char* pcNew = strdup(sName.c_str());
    // If the copy fails, the old name stays as it is.
    if (pcNew == nullptr)
        return;
    free(prNode->name);
    prNode->name = pcNew;
}

static int rec_id_of(const tNode* prNode)
{
    // The entry's data field carries the recording's rec_id as a pointer-sized integer.
    return (int)(intptr_t)prNode->data;
}

int list_handlekey(char cKey)
{
    const tQueue* prQueue = shown_queue();
    tNode* prMoved = menu_browser.current;
    // Key '2' moves the highlighted entry up and '8' moves it down. Any other key, or no shown
    // queue, is left to other handlers.
    if (prQueue == nullptr || prMoved == nullptr || (cKey != '2' && cKey != '8'))
        return 0;
    // The view shows the queue in order: an entry's place is its position.
    int iPlace = 1;
    for (const tNode* prNode = menu_browser.start; prNode != prMoved; prNode = prNode->next)
        iPlace++;

    // A result of 0 means nothing moved, for example the first entry moved up.
    int iMoved = menu_browser.swap(cKey == '2' ? 0 : 1);
    if (iMoved == 0)
        return 0;
    int iNewPlace = cKey == '2' ? iPlace - 1 : iPlace + 1;
    // After the swap, the entry that traded places sits behind the moved one when moving up and
    // before it when moving down. Moving place 3 up gives the moved entry 2 and the other 3.
    tNode* prOther = cKey == '2' ? prMoved->next : prMoved->prev;

    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb == nullptr) {
        // The view is already swapped, so it is reloaded from the catalogue to undo the swap on
        // screen.
        list_show((tListType)(prQueue - arQueues));
        return 0;
    }
    // A row taken out of the queue meanwhile must not come back by a move.
    if (position_of(pDb, *prQueue, rec_id_of(prMoved)) <= 0 || position_of(pDb, *prQueue, rec_id_of(prOther)) <= 0) {
        sqlCloseDb(pDb);
        list_show((tListType)(prQueue - arQueues));
        return 0;
    }
    set_position(pDb, *prQueue, rec_id_of(prMoved), iNewPlace);
    set_position(pDb, *prQueue, rec_id_of(prOther), iPlace);
    sqlCloseDb(pDb);

    set_prefix(prMoved, iNewPlace);
    set_prefix(prOther, iPlace);
    // scroll_pos counts from 0, while places count from 1.
    menu_browser.scroll_pos = iNewPlace - 1;
    menu_browser.show_menu();
    return iMoved;
}

int list_delete(void*)
{
    const tQueue* prQueue = shown_queue();
    if (prQueue == nullptr)
        return 0;
    const tNode* prEntry = menu_browser.current;
    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb != nullptr && prEntry != nullptr) {
        int iRecId = rec_id_of(prEntry);
        // Renumbering runs only after a real removal, so the remaining positions close up to 1..n.
        if (position_of(pDb, *prQueue, iRecId) > 0 && set_position(pDb, *prQueue, iRecId, 0) == 0)
            renumber(pDb, *prQueue);
    }
    if (pDb != nullptr)
        sqlCloseDb(pDb);
    list_show((tListType)(prQueue - arQueues));
    return 0;
}

int list_clear(void*)
{
    sqlite3* pDb = sqlOpenDb(SQL_RECORDINGS_DB);
    if (pDb != nullptr) {
        // Only the USB queue is emptied here; the play and CD queues are left as they are.
        sqlUpdateInteger(pDb, LIST_TABLE, "listusb>0", "listusb", 0);
        sqlCloseDb(pDb);
    }
    menu_show(menudummy, bottom_menu_default);
    return 0;
}

int list_dousb(void*)
{
    // The queue is offered for emptying only when all of it reached the stick.
    if (usb_write_list(&menu_browser) != 0) {
        list_show(LIST_USB);
        return 0;
    }
    // Confirming runs list_clear; list_wrapper brings back the browser with its queue bar.
    question_page(gettext("\x01"
                          "Empty USB List?"),
                  nullptr, list_clear, list_wrapper);
    return 0;
}

int list_docd(void*)
{
    cd_write_list(&menu_browser);
    return 0;
}

int list_doplay(void*)
{
    // The menu is put back before list playback starts at position 1.
    default_menu_wrapper(nullptr);
    do_play_list(1);
    return 0;
}

int list_wrapper(void*)
{
    menu_show(menu_browser, bottom_menu_undef);
    return 0;
}
