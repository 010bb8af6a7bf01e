// What the fuzz targets share. They run on a board (sim/sandbox) like the
// unit tests: every path they write is the board's.
#ifndef FUZZ_FUZZ_H
#define FUZZ_FUZZ_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

// A broken promise of the code under test: reported and aborted, so that the
// engine keeps the input.
#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                 \
        }                                                                            \
    } while (0)

// Writes the bytes to the board's file.
void fuzz_write_file(const char* pcPath, const uint8_t* pucData, size_t uiSize);
std::string fuzz_read_file(const char* pcPath);
// Once per run: the sound device unpaced, the settings and catalogue
// databases made by the board's tool.
void fuzz_board_once(bool bDatabases);

// sName itself, or sName with " (n)" for some n >= 2 before its last
// extension: the names an export keeps apart.
bool fuzz_numbered_from(const std::string& sOut, const std::string& sName);

// Reads the input front to back.
struct FuzzInput {
    const uint8_t* pucData;
    size_t uiSize;
    uint8_t byte() { return uiSize ? (uiSize--, *pucData++) : 0; }
};

#endif
