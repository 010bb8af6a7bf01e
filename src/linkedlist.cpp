// The list with a cursor behind every menu, soft-key bar and browser page, and its drawing.
#include "linkedlist.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "framebuffer.h"
#include "log_report.h"
#include "menu.h"

// One text buffer shared by all drawing here; each drawn entry overwrites it.
char msg[MSG_SIZE];

linkedlist::linkedlist() : start(nullptr), last(nullptr), current(nullptr), list_length(0), scroll_pos(0) {}

linkedlist::~linkedlist()
{
    clear();
}

void linkedlist::clear()
{
    // The cursor is null only when the list is empty, since append always sets it.
    if (current == nullptr)
        return;
    // The entries form a ring, so the last one's link is cut to make the walk end at nullptr.
    last->next = nullptr;
    tNode* prNode = start;
    while (prNode != nullptr) {
        tNode* prNext = prNode->next;
        free(prNode->name);
        free(prNode->path);
        free(prNode);
        prNode = prNext;
    }
    start = last = current = nullptr;
    list_length = 0;
}

// The new entry becomes the last one and the cursor.
void linkedlist::append(tNode* prNode)
{
    // The first entry links to itself in both directions; later ones go between last and start,
    // which keeps the ring closed.
    if (start == nullptr) {
        start = prNode;
        prNode->next = prNode->prev = prNode;
    } else {
        prNode->prev = last;
        prNode->next = start;
        last->next = prNode;
        start->prev = prNode;
    }
    last = current = prNode;
    list_length++;
}

static tNode* new_node(const char* pcName, const char* pcPath)
{
    // calloc leaves the path, handlers and data null, so an entry without a path keeps a null
    // path.
    tNode* prNode = (tNode*)calloc(1, sizeof(tNode));
    if (prNode != nullptr) {
        prNode->name = strdup(pcName);
        if (pcPath != nullptr)
            prNode->path = strdup(pcPath);
        if (prNode->name != nullptr && (pcPath == nullptr || prNode->path != nullptr))
            return prNode;
        // On a partial failure whatever was obtained is freed, since free ignores null.
        free(prNode->name);
        free(prNode->path);
        free(prNode);
    }
    logCallFailed("linkedlist", "linkedlist");
    return nullptr;
}

void linkedlist::add(const char* pcName, tMenuHandler pfHandler)
{
    // The default argument is the entry's index taken before appending: the first entry gets 0,
    // the third gets 2.
    add(pcName, pfHandler, (void*)(intptr_t)list_length);
}

void linkedlist::add(const char* pcName, tMenuHandler pfHandler, void* pvArgument)
{
    tNode* prNode = add_entry(pcName, pfHandler, nullptr);
    if (prNode != nullptr)
        prNode->pvFncData = pvArgument;
}

void linkedlist::add(const char* pcName, tMenuHandler pfHandler, tMenuHandler pfDelete, tMenuHandler pfAdd,
                     const char* pcPath, void* pvData)
{
    tNode* prNode = add_entry(pcName, pfHandler, pcPath);
    if (prNode != nullptr) {
        prNode->delete_ = pfDelete;
        prNode->add_ = pfAdd;
        prNode->data = pvData;
    }
}

// An empty name adds nothing.
tNode* linkedlist::add_entry(const char* pcName, tMenuHandler pfHandler, const char* pcPath)
{
    if (pcName == nullptr || pcName[0] == 0)
        return nullptr;
    tNode* prNode = new_node(pcName, pcPath);
    if (prNode == nullptr)
        return nullptr;
    prNode->handler = pfHandler;
    append(prNode);
    return prNode;
}

int linkedlist::execute(void*)
{
    if (current == nullptr || current->handler == nullptr)
        return 0;
    // The handler may rebuild this very list: take what the call needs first.
    tMenuHandler pfHandler = current->handler;
    // A non-null pvFncData wins over data; the first entry's index 0 is null, so that entry
    // receives data instead.
    void* pvArg = current->pvFncData != nullptr ? current->pvFncData : current->data;
    return pfHandler(pvArg);
}

int linkedlist::advance(void*)
{
    if (current == nullptr)
        return 0;
    current = current->next;
    // Moving forward off the last entry lands on start, which resets the position to 0; landing on
    // last sets it to list_length - 1.
    scroll_pos++;
    if (current == start)
        scroll_pos = 0;
    if (current == last)
        scroll_pos = list_length - 1;
    return 0;
}

int linkedlist::back(void*)
{
    if (current == nullptr)
        return 0;
    current = current->prev;
    scroll_pos--;
    if (current == start)
        scroll_pos = 0;
    if (current == last)
        scroll_pos = list_length - 1;
    return 0;
}

int linkedlist::rewind()
{
    current = start;
    scroll_pos = 0;
    return 0;
}

int linkedlist::count()
{
    if (start == nullptr)
        return 0;
    int iCount = 1;
    // The count walks the cursor itself, which leaves it on the last entry.
    current = start;
    while (current != last) {
        current = current->next;
        iCount++;
    }
    return iCount;
}

// Moves the cursor entry one place toward the start (0) or the end (1).
int linkedlist::swap(int iDirection)
{
    if (current == nullptr || (iDirection != 0 && iDirection != 1))
        return 0;
    if ((iDirection == 1 && current == last) || (iDirection == 0 && current == start))
        return 0;

    // The pair to exchange, in ring order: prFirst before prSecond.
    tNode* prFirst = iDirection == 0 ? current->prev : current;
    tNode* prSecond = iDirection == 0 ? current : current->next;
    // The cursor stays on the same node, so the moved entry keeps the cursor. With A B C, cursor
    // on B and direction 1, C is last, so B becomes last and the ring is relinked as A C B.
    if (prSecond == last)
        last = prFirst;
    if (prFirst == start)
        start = prSecond;
    // With two entries the ring already holds both orders, so only start and last trade places.
    if (list_length == 2)
        return 1;

    tNode* prBefore = prFirst->prev;
    tNode* prAfter = prSecond->next;
    prBefore->next = prSecond;
    prSecond->prev = prBefore;
    prSecond->next = prFirst;
    prFirst->prev = prSecond;
    prFirst->next = prAfter;
    prAfter->prev = prFirst;
    return 2;
}

static void draw_entry(int iRow, const tNode* prNode, bool bCursor)
{
    if (bCursor) {
        // The cursor row is drawn inverted from column 0 with two leading blanks; other rows start
        // at column 3.
        snprintf(msg, sizeof msg, "  %s", prNode->name);
        fast_l_printf_inv(0, iRow, msg);
    } else {
        snprintf(msg, sizeof msg, "%s", prNode->name);
        fast_l_printf(3, iRow, msg);
    }
}

void linkedlist::show_menu()
{
    if (current == nullptr)
        return;
    const tNode* aprRows[3];
    // Three rows are picked around the cursor. At the start these are the start and the next two;
    // on the last entry of a list longer than two, the last three.
    if (current == start) {
        aprRows[0] = current;
        aprRows[1] = current->next;
        aprRows[2] = current->next->next;
    } else if (current == last && current->prev != start) {
        aprRows[0] = current->prev->prev;
        aprRows[1] = current->prev;
        aprRows[2] = current;
    } else {
        aprRows[0] = current->prev;
        aprRows[1] = current;
        aprRows[2] = current->next;
    }
    bool bStartDrawn = false;
    for (int iRow = 0; iRow < 3; iRow++) {
        // A short list does not show its first entry twice.
        if (aprRows[iRow] == start) {
            if (bStartDrawn)
                continue;
            bStartDrawn = true;
        }
        draw_entry(iRow, aprRows[iRow], aprRows[iRow] == current);
    }
}

void linkedlist::show_bot_menu()
{
    // The cursor is reset so that the soft-key bar begins at the first entry; up to four names go
    // to the bar's columns on row 3.
    rewind();
    fast_text_cls();
    const tNode* prNode = start;
    for (int i = 0; prNode != nullptr && i < 4; i++, prNode = prNode->next) {
        snprintf(msg, sizeof msg, "%s", prNode->name);
        fast_l_printf(aiBarColumns[i], 3, msg);
    }
}

int advance_list(void*)
{
    // This acts on whichever menu is current and does nothing when there is none.
    if (current_menu != nullptr)
        current_menu->advance(nullptr);
    return 0;
}

int back_list(void*)
{
    if (current_menu != nullptr)
        current_menu->back(nullptr);
    return 0;
}
