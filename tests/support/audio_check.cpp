// Reading back recorded audio: files, decoded compressed frames, tones.
#include "audio_check.h"

#include <mad.h>
#include <math.h>

#include <algorithm>
#include <fstream>
#include <sstream>

std::string slurp(const std::string& path)
{
    // Opened in binary so bytes come back unchanged; a file that cannot be opened yields an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_wav(const std::string& sPath, int iChannels, int iRate, const std::vector<short>& samples)
{
    std::ofstream out(sPath, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Each sample takes 2 bytes, and the RIFF size is 36 plus the data: the 44-byte header less
    // the 8 bytes of "RIFF" and its size field. For example, 1000 samples give 2000 data bytes and
    // a RIFF size of 2036.
    uint32_t data = uint32_t(samples.size() * 2);
    out << "RIFF";
    u32(36 + data);
    out << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(uint16_t(iChannels));
    u32(uint32_t(iRate));
    // The byte rate and block align are for 16-bit samples: 44100 Hz stereo gives 176400 bytes per
    // second and 4 bytes per frame.
    u32(uint32_t(iRate * iChannels * 2));
    u16(uint16_t(iChannels * 2));
    u16(16);
    out << "data";
    u32(data);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(data));
}

uint16_t le16(const std::string& bytes, size_t at)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t le32(const std::string& bytes, size_t at)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    // The top byte is widened to uint32_t before the shift, so a value of 0x80 or more does not
    // shift into an int's sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

size_t id3_size(const std::string& file)
{
    if (file.size() < 10 || file.compare(0, 3, "ID3") != 0)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data());
    // The tag size is synchsafe, 7 bits per byte. Bytes 00 00 02 01 give 2<<7|1 = 257, and adding
    // the 10-byte header gives 267.
    return 10 + ((p[6] & 0x7F) << 21 | (p[7] & 0x7F) << 14 | (p[8] & 0x7F) << 7 | (p[9] & 0x7F));
}

namespace {

// Runs on_frame on every frame libmad decodes; the number of them.
template <class F>
int each_frame(const std::string& audio, mad_frame* f, F on_frame)
{
    // libmad reads up to MAD_BUFFER_GUARD bytes past the last frame.
    std::string buf = audio + std::string(MAD_BUFFER_GUARD, '\0');
    mad_stream s;
    mad_stream_init(&s);
    mad_stream_buffer(&s, reinterpret_cast<const unsigned char*>(buf.data()), buf.size());
    int iFrames = 0;
    for (;;) {
        // Recoverable errors, such as lost sync over a leading tag, skip ahead. Any other error,
        // including running out of buffer at the end, ends the loop.
        if (mad_frame_decode(f, &s)) {
            if (MAD_RECOVERABLE(s.error))
                continue;
            break;
        }
        ++iFrames;
        on_frame();
    }
    mad_stream_finish(&s);
    return iFrames;
}

}  // namespace

std::vector<std::vector<double>> decode(const std::string& audio, int* piFrames)
{
    mad_frame f;
    mad_synth y;
    mad_frame_init(&f);
    mad_synth_init(&y);
    // Two channel vectors are returned whatever the stream holds; a mono stream leaves the second
    // one empty.
    std::vector<std::vector<double>> pcm(2);
    *piFrames = each_frame(audio, &f, [&] {
        mad_synth_frame(&y, &f);
        for (int c = 0; c < y.pcm.channels; c++) {
            std::vector<double>& v = pcm[size_t(c)];
            // A Layer III frame is about 144*bitrate/samplerate bytes. At 128 kbit/s and 44100 Hz,
            // a 418000-byte file estimates about 1000 frames, plus 2, times 1152 samples.
            if (v.empty() && f.header.bitrate > 0)  // room for the whole file at the first frame's rate
                v.reserve(size_t(double(audio.size()) * f.header.samplerate / (144.0 * f.header.bitrate) + 2) * 1152);
            size_t n = v.size();
            v.resize(n + y.pcm.length);
            // mad_f_todouble gives values from -1 to 1, so multiplying by 32768 gives 16-bit
            // sample values.
            for (int i = 0; i < y.pcm.length; i++)
                v[n + size_t(i)] = mad_f_todouble(y.pcm.samples[c][i]) * 32768.0;
        }
    });
    mad_synth_finish(&y);
    mad_frame_finish(&f);
    return pcm;
}

int count_frames(const std::string& audio, int* piChannels)
{
    mad_frame f;
    mad_frame_init(&f);
    int iChannels = 0;
    // Frames are only decoded, never synthesised; a stream mixing mono and stereo frames reports
    // 2.
    int iFrames = each_frame(audio, &f, [&] { iChannels = std::max(iChannels, int(MAD_NCHANNELS(&f.header))); });
    if (piChannels)
        *piChannels = iChannels;
    mad_frame_finish(&f);
    return iFrames;
}

void tone_of(const std::vector<double>& v, double* pdFreq, double* pdDb)
{
    // The first four and the last two frames' worth of samples are left out of both measures.
    size_t a = 4 * 1152, b = v.size() - 2 * 1152;
    int iRising = 0;
    size_t first = 0, last = 0;
    double dSum = 0;
    // The level is the mean square in dB: a sine of amplitude 32768 has mean square 32768²/2,
    // about 87.3 dB.
    for (size_t i = a; i < b; i++) {
        dSum += v[i] * v[i];
        // Between the first and last rising crossing lie iRising-1 periods at an assumed 44100 Hz.
        // For example, 101 crossings spanning 4410 samples give 1000 Hz.
        if (v[i - 1] < 0 && v[i] >= 0) {
            if (!iRising++)
                first = i;
            last = i;
        }
    }
    *pdFreq = (iRising - 1) * 44100.0 / double(last - first);
    *pdDb = 10 * log10(dSum / double(b - a));
}

std::string hex_bytes(const char* pcHex)
{
    std::string s;
    // Digits are taken in pairs, and a trailing lone digit is ignored.
    for (; pcHex[0] && pcHex[1]; pcHex += 2)
        s += char(std::stoi(std::string(pcHex, 2), nullptr, 16));
    return s;
}
