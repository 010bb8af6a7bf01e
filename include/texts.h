// Marks a text that a table holds or a caller hands on: whoever shows it
// translates it, and the catalogues' extraction finds it by the mark.
#ifndef TEXTS_H
#define TEXTS_H

#define N_(pcText) pcText

#endif
