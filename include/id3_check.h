// An ID3v2 tag checked before the tag library reads it.
#ifndef ID3_CHECK_H
#define ID3_CHECK_H

#include <stddef.h>

class ID3_Tag;

#define ID3_HEADER_SIZE 10
// A larger tag is not read into memory; its size still says where the audio begins.
#define ID3_TAG_READ_MAX (4 * 1024 * 1024)

// The bytes of the whole tag an ID3v2 header announces (header included);
// 0 when the ten bytes are no ID3v2 header.
size_t id3_tag_size(const unsigned char* pucHeader);

// Checks a whole ID3v2 tag (uiLen bytes, header included) before the tag
// library parses it: a version and header flags it reads, and frames that
// lie inside the tag, are of the kinds this program writes and reads (title,
// artist, genre, comment, year, date, time, length, event timing) and have
// no flags that need decoding (compression, encryption, grouping). 0 when
// the tag may be parsed; -1 otherwise, with the reason in *ppcWhy.
int id3_check_tag(const unsigned char* pucTag, size_t uiLen, const char** ppcWhy);

// Reads the tag at the start of the open file fd into prTag when it passes
// the check, frames of other kinds left out (a tag it fails is logged with
// pcName and treated as absent).
// Returns 1 when prTag holds the file's tag, else 0; *puiSize is the tag's
// size in the file either way (0 without a tag), where the audio begins.
// A fault the information step logged is not logged again by the player's
// read of the same file that follows it.
#define ID3_READ_INFO 0
#define ID3_READ_PLAY 1
int id3_read_tag(int fd, ID3_Tag* prTag, size_t* puiSize, const char* pcName, int iReader = ID3_READ_INFO);
// A play that does not follow the information step logs its own faults.
void id3_forget_told();

#endif
