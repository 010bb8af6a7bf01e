// The eight transport key slots.
#ifndef KEYMAP_H
#define KEYMAP_H

// The eight transport slots; an empty slot means the key does nothing.
typedef struct {
    int (*plus_handler)(void*);
    int (*min_handler)(void*);
    int (*rec_handler)(void*);
    int (*rev_handler)(void*);
    int (*stp_handler)(void*);
    int (*pse_handler)(void*);
    int (*fwd_handler)(void*);
    int (*ffd_handler)(void*);
} complex_key_map_T;

extern complex_key_map_T transport_key;

#endif
