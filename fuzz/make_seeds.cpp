// Writes the binary seeds of the fuzz targets with the recorder's own
// encoder and WAV writer, on a board: short compressed recordings (with
// marks, both channel counts), a WAV recording, and their tags.
//   fuzz_make_seeds DIR
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "mp3m_encode.h"
#include "wavehdr.h"

static std::vector<short> tone(int iChannels, long& lSample)
{
    std::vector<short> v(1152 * iChannels);
    for (int i = 0; i < 1152; i++, lSample++)
        for (int c = 0; c < iChannels; c++)
            v[i * iChannels + c] = (short)lrint(8000 * sin(2 * M_PI * (440 + 220 * c) * lSample / 44100.0));
    return v;
}

static std::string slurp(const std::string& sFile)
{
    std::ifstream rIn(sFile, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(rIn)), std::istreambuf_iterator<char>());
}

// The recording with its tag's padding (the room kept for the final tag)
// left out, so that a seed is small: the tag and the audio behind it.
static void split_recording(const std::string& sFile, std::string& rsTag, std::string& rsAudio)
{
    std::string s = slurp(sFile);
    size_t uiTag = 10;
    for (int i = 6; i < 10; i++)
        uiTag += (size_t)(unsigned char)s[i] << (7 * (9 - i));
    size_t uiEnd = 10;
    while (uiEnd + 10 <= uiTag && s[uiEnd] != '\0') {
        size_t uiFrame = 0;
        for (int i = 4; i < 8; i++)
            uiFrame = uiFrame << 8 | (unsigned char)s[uiEnd + i];
        uiEnd += 10 + uiFrame;
    }
    rsTag = s.substr(0, uiEnd);
    size_t uiBody = uiEnd - 10;
    for (int i = 9; i >= 6; i--, uiBody >>= 7)
        rsTag[i] = (char)(uiBody & 0x7F);
    rsAudio = s.substr(uiTag);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
        return 2;
    }
    std::string sDir = argv[1];
    struct Mode {
        const char* pcName;
        int iKbps, iChannels, iFrames;
    } arModes[] = {{"mono64", 64, 1, 12}, {"stereo128", 128, 2, 8}};
    for (const Mode& rMode : arModes) {
        char acPath[] = "/recordings/010203040506.mp3";
        unlink(acPath);
        if (mp3m_init(acPath, 44100, rMode.iKbps, rMode.iChannels, 0, 2) != 0)
            return 1;
        long lSample = 0;
        for (int k = 1; k <= rMode.iFrames; k++) {
            if (k == 3)
                mp3m_keypressed('5');
            if (k == 5)
                mp3m_markinc();
            std::vector<short> vBlock = tone(rMode.iChannels, lSample);
            mp3m_encode_frame(vBlock.data(), (int)(vBlock.size() * 2));
        }
        mp3m_stop();
        std::string sTag, sAudio;
        split_recording(acPath, sTag, sAudio);
        std::ofstream(sDir + "/" + rMode.pcName + ".mp3", std::ios::binary) << sTag << sAudio;
        std::ofstream(sDir + "/" + rMode.pcName + ".tag", std::ios::binary) << sTag;
    }
    const char* pcWav = "/recordings/010203040506.wav";
    unlink(pcWav);
    if (wav_file_create(pcWav) != 0)
        return 1;
    long lSample = 0;
    std::vector<short> vBlock = tone(2, lSample);
    for (int i = 0; i < 2; i++)
        dsp_byte_count += (unsigned)write(output_fd, vBlock.data(), vBlock.size() * 2);
    wav_file_finish();
    std::ofstream(sDir + "/rec.wav", std::ios::binary) << slurp(pcWav);
    return 0;
}
