// The list with a cursor that every menu, soft-key bar and browser is.
#ifndef LINKEDLIST_H
#define LINKEDLIST_H

// An entry's action: takes an opaque pointer, returns 0 to let the key
// dispatcher redraw afterwards.
typedef int (*tMenuHandler)(void*);

// Soft-key bar labels stand over their keys, on the LCD's bottom line.
#define BAR_KEYS 4
static const int aiBarColumns[BAR_KEYS] = {0, 43, 85, 130};

// One entry of a list: a node of a circular, doubly linked ring.
typedef struct tNode {
    int iIndex;
    char* name;          // owned copy
    struct tNode* next;  // the last entry's next is the first
    struct tNode* prev;  // the first entry's prev is the last
    tMenuHandler handler;
    tMenuHandler delete_;
    tMenuHandler add_;
    void* data;       // caller data, e.g. a catalogue row id
    char* path;       // owned copy; browser entries only
    void* pvFncData;  // the handler's argument when not null
} tNode;

// The scratch line the drawing formats each name into.
#define MSG_SIZE 640
extern char msg[MSG_SIZE];

// Every menu, soft-key bar and browser page. The lists are global objects:
// a page empties its list with clear() and fills it again.
class linkedlist {
public:
    tNode* start;
    tNode* last;
    tNode* current;
    int list_length;
    int scroll_pos;

    linkedlist();
    ~linkedlist();
    linkedlist(const linkedlist&) = delete;
    linkedlist& operator=(const linkedlist&) = delete;

    // Frees every entry; the list is empty afterwards, scroll_pos kept.
    void clear();

    // The handler's argument is the entry's 0-based position.
    void add(const char* pcName, tMenuHandler pfHandler);
    void add(const char* pcName, tMenuHandler pfHandler, void* pvArgument);
    void add(const char* pcName, tMenuHandler pfHandler, tMenuHandler pfDelete, tMenuHandler pfAdd, const char* pcPath,
             void* pvData);

    int execute(void* pvArg);
    int advance(void* pvArg);
    int back(void* pvArg);
    int rewind();
    int count();
    int swap(int iDirection);

    void show_menu();
    void show_bot_menu();

private:
    void append(tNode* prNode);
    tNode* add_entry(const char* pcName, tMenuHandler pfHandler, const char* pcPath);
};

// Soft-key handlers behind "Down" and " Up ": move the current menu's cursor.
int advance_list(void* pvArg);
int back_list(void* pvArg);

#endif
