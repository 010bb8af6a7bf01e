// Reading back recorded audio: files, decoded compressed frames, tones.
#ifndef TESTS_AUDIO_CHECK_H
#define TESTS_AUDIO_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

std::string slurp(const std::string& path);
// A 16-bit PCM WAV file of interleaved samples.
void write_wav(const std::string& sPath, int iChannels, int iRate, const std::vector<short>& samples);
// Little-endian fields of a file's bytes.
uint16_t le16(const std::string& bytes, size_t at);
uint32_t le32(const std::string& bytes, size_t at);
// The bytes that a text of hexadecimal digit pairs spells.
std::string hex_bytes(const char* pcHex);
// Bytes of the ID3v2 tag at the start of the file (header included), 0 without one.
size_t id3_size(const std::string& file);
// Decoded PCM per channel (scaled to 16-bit sample values); *piFrames counts the frames.
std::vector<std::vector<double>> decode(const std::string& audio, int* piFrames);
// The frames decode counts, without making their samples; *piChannels the
// most channels a frame has.
int count_frames(const std::string& audio, int* piChannels = nullptr);
// Frequency from rising zero crossings, level as RMS in dB, away from the ends.
void tone_of(const std::vector<double>& v, double* pdFreq, double* pdDb);

#endif
