// A menu list's entries as names and handlers, for tests of pages.
#ifndef TESTS_LIST_FIXTURE_H
#define TESTS_LIST_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "linkedlist.h"

using Entries = std::vector<std::pair<std::string, tMenuHandler>>;

// bArgIsIndex: also checks that each entry's argument is its position, as
// add() without an argument gives.
inline Entries entries_of(const linkedlist& rList, bool bArgIsIndex = false)
{
    Entries v;
    tNode* p = rList.start;
    for (int i = 0; p && i < rList.list_length; i++, p = p->next) {
        v.emplace_back(p->name, p->handler);
        if (bArgIsIndex) {
            EXPECT_EQ(p->pvFncData, (void*)(intptr_t)i) << p->name;
        }
    }
    return v;
}

#endif
