// The audio setup pages on a board, driven by key bytes only and read back
// from the LCD, the settings, the device log and the recordings.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

const std::string kTick = "\u2713", kCircle = "\u25cb";

std::string squeezed(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// The cursor entry: drawn from the first column with two leading blanks.
std::string cursor_entry(const Board& board)
{
    std::vector<std::string> rows = lcd_text(board);
    for (size_t r = 0; r < rows.size() && r < 3; r++)
        if (rows[r].compare(0, 2, "  ") == 0)
            return squeezed(rows[r]);
    return "";
}

// Walks the page down ("Down" soft key) to the entry that contains the text.
bool move_to(Board& board, const std::string& text)
{
    std::string want = squeezed(text);
    for (int i = 0; i < 25; i++) {
        std::string now = cursor_entry(board);
        if (now.find(want) != std::string::npos)
            return true;
        board.keys("@");
        if (!wait_until([&] { return cursor_entry(board) != now; }, std::chrono::seconds(30)))
            return false;
    }
    return false;
}

// Select on the entry, then wait until the cursor entry shows what follows.
bool select_entry(Board& board, const std::string& entry, const std::string& after)
{
    if (!move_to(board, entry))
        return false;
    board.keys("!");
    return wait_until([&] { return cursor_entry(board).find(squeezed(after)) != std::string::npos; },
                      std::chrono::seconds(30));
}

std::string stored(const Board& board, int preset, const std::string& key)
{
    return board_sql(
        board, "zq_settings.db",
        "select value from zq_settings where section='preset" + std::to_string(preset) + "' and key='" + key + "'");
}

// Opens the audio setup page of the preset from the home screen.
bool open_audio_setup(Board& board, int preset)
{
    board.keys("\x88");
    if (!wait_shown(board, "CONFERENCE AUDIO SETUP"))
        return false;
    if (preset == 2)
        board.keys("@");
    if (!wait_until([&] { return cursor_entry(board).find(preset == 1 ? "CONFERENCE" : "DICTATION") == 0; }))
        return false;
    board.keys("!");
    return wait_shown(board, "MINUMUM RECORDING LENGTH");
}

std::string top_row(const Board& board)
{
    std::vector<std::string> rows = lcd_text(board);
    return rows.empty() ? "" : squeezed(rows[0]);
}

bool go_home(Board& board, int returns)
{
    for (int i = 0; i < returns; i++) {
        std::string before = top_row(board);
        board.keys("%");
        if (!wait_until([&] { return top_row(board) != before; }))
            return false;
    }
    return wait_shown(board, "MODE");
}

struct Entry {
    const char* pcText;
    int iMode;
};
const Entry kEntries[] = {
    {"320 KBPS STEREO", 5}, {"192 KBPS STEREO", 6}, {"128 KBPS STEREO", 7},
    {"96  KBPS STEREO", 8}, {"64  KBPS STEREO", 9}, {"192 KBPS MONO", 1},
    {"128 KBPS MONO", 2},   {"96  KBPS MONO", 3},   {"64  KBPS MONO", 4},
};

struct Preset {
    int iPreset;
    const char* pcModeKey;  // on the home screen, to make it the preset in force
    const char* pcTitle;
    Entry rLast;         // chosen last, then recorded with
    const char* pcRate;  // the file information page's bit rate row
};

void PrintTo(const Preset& p, std::ostream* os)
{
    *os << p.pcTitle;
}

class CompressionPageEndToEnd : public ::testing::TestWithParam<Preset> {};

// WAV and MPEG on the setup page, every entry of the compression page: each
// choice is stored for its preset and ticked; the next recording has the
// last one chosen.
TEST_P(CompressionPageEndToEnd, ChoiceIsStoredTickedAndRecordedWith)
{
    const Preset& p = GetParam();
    const int other = 3 - p.iPreset;
    Board board({"--mic", "tone:1000:-12"});
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(change_setting(board, "preset" + std::to_string(p.iPreset), "min_length", "0"));
    std::string other_mode = stored(board, other, "master_compression_mode");
    ASSERT_TRUE(open_audio_setup(board, p.iPreset)) << shown(board);

    // WAV drops the compression entry; MPEG again starts at the smallest mode.
    ASSERT_TRUE(select_entry(board, kCircle + " WAV", kTick + " WAV")) << shown(board);
    EXPECT_EQ(stored(board, p.iPreset, "master_compression_mode"), "10");
    EXPECT_FALSE(move_to(board, "MPEG COMPRESSION OPTIONS")) << shown(board);
    ASSERT_TRUE(select_entry(board, kCircle + " MPEG", kTick + " MPEG")) << shown(board);
    EXPECT_EQ(stored(board, p.iPreset, "master_compression_mode"), "4");
    ASSERT_TRUE(move_to(board, "MPEG COMPRESSION OPTIONS")) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "320 KBPS STEREO")) << shown(board);
    ASSERT_TRUE(move_to(board, "64  KBPS MONO"));
    EXPECT_EQ(cursor_entry(board).find(kTick), 0u) << shown(board);

    std::vector<Entry> order(std::begin(kEntries), std::end(kEntries));
    order.push_back(p.rLast);
    for (const Entry& e : order) {
        ASSERT_TRUE(select_entry(board, e.pcText, kTick + " " + e.pcText)) << e.pcText << "\n" << shown(board);
        EXPECT_EQ(stored(board, p.iPreset, "master_compression_mode"), std::to_string(e.iMode)) << e.pcText;
        // one tick on the page: the rows around the cursor show circles
        std::vector<std::string> rows = lcd_text(board);
        int ticks = 0;
        for (int r = 0; r < 3; r++)
            ticks += rows[r].find(kTick) != std::string::npos;
        EXPECT_EQ(ticks, 1) << shown(board);
    }
    EXPECT_EQ(stored(board, other, "master_compression_mode"), other_mode);

    ASSERT_TRUE(go_home(board, 3)) << shown(board);
    if (p.pcModeKey[0]) {
        board.keys(p.pcModeKey);
        ASSERT_TRUE(wait_shown(board, p.pcTitle)) << shown(board);
    }
    board.keys("R");
    ASSERT_TRUE(wait_shown(board, "RECORDING. . .")) << shown(board);
    ASSERT_TRUE(record_for(board, 3));
    board.keys("S");
    ASSERT_TRUE(wait_shown(board, "BITRATE")) << shown(board);
    std::vector<std::string> names = recordings(board);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].substr(names[0].size() - 4), ".mp3");
    std::vector<std::string> page = lcd_text(board);
    EXPECT_EQ(squeezed(page[2]), squeezed(p.pcRate)) << shown(board);
}

INSTANTIATE_TEST_SUITE_P(
    Presets, CompressionPageEndToEnd,
    ::testing::Values(Preset{1, "", "CONFERENCE MODE", {"96  KBPS STEREO", 8}, "BITRATE: 96KBPS STEREO"},
                      Preset{2, "\x89", "DICTATION MODE", {"192 KBPS MONO", 1}, "BITRATE: 192KBPS"}),
    [](const ::testing::TestParamInfo<Preset>& i) { return std::to_string(i.param.iPreset); });

// The minimum length typed into its box is stored and shown; CANCEL keeps it.
TEST(MinimumLengthEndToEnd, TypedLengthIsStoredAndCancelKeepsIt)
{
    Board board;
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(open_audio_setup(board, 1)) << shown(board);
    ASSERT_TRUE(wait_shown(board, "MINUMUM RECORDING LENGTH (5)")) << shown(board);

    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "MINIMUM LENGTH OF RECORDINGS")) << shown(board);
    board.keys("@120!");
    ASSERT_TRUE(wait_shown(board, "MINUMUM RECORDING LENGTH (120)")) << shown(board);
    EXPECT_EQ(stored(board, 1, "min_length"), "120");
    EXPECT_EQ(stored(board, 2, "min_length"), "5");

    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "MINIMUM LENGTH OF RECORDINGS")) << shown(board);
    board.keys("@9%");
    ASSERT_TRUE(wait_shown(board, "MINUMUM RECORDING LENGTH (120)")) << shown(board);
    EXPECT_EQ(stored(board, 1, "min_length"), "120");
}

const std::string kPga = "/dev/gpio_func GPIO_PGA2500_WRITE ";

// The preamplifier words and phantom switches sent since the offset.
std::vector<uint32_t> words_since(const Board& board, size_t from)
{
    std::vector<uint32_t> v;
    for (auto& line : lines_of(board.read("devices").substr(from)))
        if (line.compare(0, kPga.size(), kPga) == 0)
            v.push_back(uint32_t(std::stoul(line.substr(kPga.size()), nullptr, 16)));
    return v;
}
unsigned gain_a(uint32_t w)
{
    return (w >> 16) & 63;
}
unsigned gain_b(uint32_t w)
{
    return w & 63;
}

// Waits until the gain page shows the value; a burst of steps may take a while on a loaded machine.
bool gain_shows(const Board& board, int db)
{
    return wait_until([&] {
        std::vector<std::string> rows = lcd_text(board);
        return rows.size() == 4 && squeezed(rows[2]) == std::to_string(db) + "dB";
    });
}

// The stored value once it is no longer the one given (that one still on timeout).
std::string stored_other_than(const Board& board, int preset, const std::string& key, const std::string& was)
{
    std::string now = was;
    EXPECT_TRUE(wait_until([&] { return (now = stored(board, preset, key)) != was; }))
        << "awaited preset" << preset << "/" << key << " stored other than " << was;
    return now;
}

// A channel's preamplifier on, its gain stepped past both ends, its phantom
// power on; off again silences it at once, and on again starts over at 30.
TEST(PreamplifierEndToEnd, SwitchesAndGainReachTheDevicesAndStayInRange)
{
    Board board;
    ASSERT_TRUE(boot_home(board));
    ASSERT_TRUE(open_audio_setup(board, 1)) << shown(board);

    // The line input offers the preamplifiers of both channels (stereo mode).
    ASSERT_TRUE(select_entry(board, kTick + " HEADSET MIC INPUT", kCircle + " HEADSET MIC INPUT")) << shown(board);
    EXPECT_EQ(stored(board, 1, "mic_input"), "0");
    for (char ch : {'A', 'B'}) {
        std::string c(1, ch);
        ASSERT_TRUE(select_entry(board, kCircle + " PRE AMPLIFIER CHANNEL " + c, kTick + " PRE AMPLIFIER CHANNEL " + c))
            << shown(board);
        EXPECT_EQ(stored(board, 1, "preamp_" + c), "1");
        EXPECT_EQ(stored(board, 1, "gain_" + c), "30");
        ASSERT_TRUE(
            select_entry(board, kCircle + " 48V PHANTOM POWER CHANNEL " + c, kTick + " 48V PHANTOM POWER CHANNEL " + c))
            << shown(board);
        EXPECT_EQ(stored(board, 1, "phantom_" + c), "2");
    }

    // Channel A's gain to the top and the bottom, with the soft keys and '+'/'-'.
    ASSERT_TRUE(move_to(board, "SET PREAMPLIFIER GAIN CHANNEL A"));
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "AMPLIFIER GAIN CHANNEL A")) << shown(board);
    ASSERT_TRUE(gain_shows(board, 38)) << shown(board);
    // The page shows 65 dB from code 58 up, before the last steps are handled:
    // the stored code tells when the top is reached, and one step down, handled
    // after all the steps up, that they stopped there.
    for (int i = 0; i < 20; i++)
        board.keys("$+");
    ASSERT_TRUE(wait_until([&] { return stored(board, 1, "gain_A") == "63"; })) << stored(board, 1, "gain_A");
    ASSERT_TRUE(gain_shows(board, 65)) << shown(board);
    board.keys("-");
    EXPECT_EQ(stored_other_than(board, 1, "gain_A", "63"), "62");
    // 0 dB is code 0 alone; five steps up from where the steps down stopped show 13 dB.
    for (int i = 0; i < 35; i++)
        board.keys("@-");
    ASSERT_TRUE(gain_shows(board, 0)) << shown(board);
    EXPECT_EQ(stored(board, 1, "gain_A"), "0");
    for (int i = 0; i < 5; i++)
        board.keys("+");
    ASSERT_TRUE(gain_shows(board, 13)) << shown(board);
    EXPECT_EQ(stored(board, 1, "gain_A"), "5");
    EXPECT_EQ(stored(board, 1, "gain_B"), "30");

    // Channel B's page names its channel and steps its own gain.
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "SET PREAMPLIFIER GAIN CHANNEL A")) << shown(board);
    ASSERT_TRUE(move_to(board, "SET PREAMPLIFIER GAIN CHANNEL B"));
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, "AMPLIFIER GAIN CHANNEL B")) << shown(board);
    board.keys("$");
    ASSERT_TRUE(gain_shows(board, 39)) << shown(board);
    EXPECT_EQ(stored(board, 1, "gain_B"), "31");
    EXPECT_EQ(stored(board, 1, "gain_A"), "5");

    // Home applies the preset: both gains and both 48 V switches.
    board.keys("%");
    ASSERT_TRUE(wait_shown(board, "SET PREAMPLIFIER GAIN CHANNEL B")) << shown(board);
    size_t from = board.read("devices").size();
    ASSERT_TRUE(go_home(board, 2)) << shown(board);
    ASSERT_TRUE(wait_until([&] { return !words_since(board, from).empty(); })) << board.read("devices").substr(from);
    std::string sent = board.read("devices").substr(from);
    uint32_t word = words_since(board, from).back();
    EXPECT_EQ(gain_a(word), 5u) << std::hex << word;
    EXPECT_EQ(gain_b(word), 31u) << std::hex << word;
    EXPECT_NE(sent.find("/dev/gpio_func GPIO_PHANTOM_A 0x1"), std::string::npos) << sent;
    EXPECT_NE(sent.find("/dev/gpio_func GPIO_PHANTOM_B 0x1"), std::string::npos) << sent;

    // Channel A off: silent at once, channel B and the other bits kept.
    ASSERT_TRUE(open_audio_setup(board, 1)) << shown(board);
    from = board.read("devices").size();
    ASSERT_TRUE(select_entry(board, kTick + " PRE AMPLIFIER CHANNEL A", kCircle + " PRE AMPLIFIER CHANNEL A"))
        << shown(board);
    EXPECT_EQ(stored(board, 1, "preamp_A"), "0");
    ASSERT_TRUE(wait_until([&] { return !words_since(board, from).empty(); })) << board.read("devices").substr(from);
    uint32_t off = words_since(board, from).back();
    EXPECT_EQ(off, word & ~(63u << 16)) << std::hex << off << " from " << word;

    // On again: gain 30 stored, sent when the preset is next applied.
    from = board.read("devices").size();
    ASSERT_TRUE(select_entry(board, kCircle + " PRE AMPLIFIER CHANNEL A", kTick + " PRE AMPLIFIER CHANNEL A"))
        << shown(board);
    EXPECT_EQ(stored(board, 1, "preamp_A"), "1");
    EXPECT_EQ(stored(board, 1, "gain_A"), "30");
    EXPECT_TRUE(words_since(board, from).empty());
    ASSERT_TRUE(go_home(board, 2)) << shown(board);
    ASSERT_TRUE(wait_until([&] { return !words_since(board, from).empty(); })) << board.read("devices").substr(from);
    word = words_since(board, from).back();
    EXPECT_EQ(gain_a(word), 30u) << std::hex << word;
    EXPECT_EQ(gain_b(word), 31u) << std::hex << word;
}

struct SliderCase {
    const char* pcName;
    const char* pcEntry;  // the audio setup entry that opens the page
    const char* pcTitle;
    bool bLineInput;
};

void PrintTo(const SliderCase& c, std::ostream* os)
{
    *os << c.pcName;
}

std::string all_settings(const Board& board)
{
    return board_sql(board, "zq_settings.db",
                     "select group_concat(section||'/'||key||'='||value, ' ') from zq_settings");
}

class SliderPageTimedOut : public ::testing::TestWithParam<SliderCase> {};

// Once a slider page has timed out to the home screen, '+' is the playback
// volume key there again: its page leads nowhere but home, and nothing is stored.
TEST_P(SliderPageTimedOut, PlusAndReturnOnTheHomeScreenStayOutOfTheMenus)
{
    const SliderCase& c = GetParam();
    // 20 board seconds in each real one: the pages time out within 15 s.
    Board board({"--clock-rate", "20"});
    board.set_config("lcd_history=1");
    ASSERT_TRUE(boot_home(board));
    if (c.bLineInput) {
        // The line input with channel A's preamplifier, for its gain page,
        // from the next start on.
        board.stop();
        board_sql(board, "zq_settings.db",
                  "update zq_settings set value='0' where section='preset1' and key='mic_input'");
        board_sql(board, "zq_settings.db",
                  "update zq_settings set value='1' where section='preset1' and key='preamp_A'");
        ASSERT_TRUE(boot_home(board));
    }
    ASSERT_TRUE(open_audio_setup(board, 1)) << shown(board);
    ASSERT_TRUE(move_to(board, c.pcEntry)) << shown(board);
    board.keys("!");
    ASSERT_TRUE(wait_shown(board, c.pcTitle)) << shown(board);
    std::string before = all_settings(board);

    ASSERT_TRUE(wait_shown(board, "CONFERENCE MODE")) << shown(board);
    size_t home_frame = lcd_frames(board).size();
    size_t seen = count_lines(board.read("syslog"), "(0x25)");
    // A page reaches the LCD with the next refresh: keys sent at once could
    // leave it again before it was ever sent. It times out within 10 s.
    board.keys("+");
    ASSERT_TRUE(wait_until([&] {
        std::vector<std::vector<std::string>> since = lcd_frames(board);
        for (size_t i = home_frame; i < since.size(); i++)
            for (auto& row : since[i])
                if (row.find("PLAYBACK VOLUME") != std::string::npos)
                    return true;
        return false;
    })) << shown(board);
    board.keys("+%%");
    ASSERT_TRUE(wait_until([&] { return count_lines(board.read("syslog"), "(0x25)") == seen + 2; }));
    ASSERT_TRUE(wait_lcd(board, [](const std::vector<std::string>& rows) {
        return !rows.empty() && rows[0].find("CONFERENCE MODE") != std::string::npos;
    })) << shown(board);

    std::vector<std::vector<std::string>> frames = lcd_frames(board);
    bool bVolumePage = false;
    for (size_t i = home_frame; i < frames.size(); i++) {
        std::string text;
        for (auto& row : frames[i])
            text += row + "|";
        EXPECT_EQ(text.find("AUDIO SETUP"), std::string::npos) << text;
        EXPECT_EQ(text.find("MINUMUM RECORDING"), std::string::npos) << text;
        if (text.find("PLAYBACK VOLUME") != std::string::npos) {
            bVolumePage = true;
            // Only "return", which goes home.
            EXPECT_EQ(squeezed(frames[i][3]), "RETURN") << text;
        }
    }
    EXPECT_TRUE(bVolumePage);
    EXPECT_EQ(all_settings(board), before);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SliderPageTimedOut,
    ::testing::Values(SliderCase{"Playback", "SET MIXER PLAYBACK VOLUME", "PLAYBACK VOLUME", false},
                      SliderCase{"Record", "SET MIXER RECORD VOLUME", "RECORD VOLUME", false},
                      SliderCase{"Gain", "SET PREAMPLIFIER GAIN CHANNEL A", "AMPLIFIER GAIN CHANNEL A", true}),
    [](const auto& i) { return std::string(i.param.pcName); });

}  // namespace
