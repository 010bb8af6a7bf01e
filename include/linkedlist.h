#ifndef LINKEDLIST_H
#define LINKEDLIST_H

// The list every menu, soft-key bar and browser page is built from.
class linkedlist {
public:
    int rewind();
    void show_menu();
};

#endif
