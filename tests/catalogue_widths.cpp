// Measures texts of message catalogues as the LCD draws them, with the
// program's own font and drawing: a soft-key label must stay inside its
// key's cell, a text drawn at a fixed column inside the columns it is given,
// and the words before a 0x02 must end before the column it aligns to.
//
// catalogue_widths FILE...  (a .pot for the program's own texts, or .po)
// The places come from the extracted comments of the sources:
//   "Fits soft key N"     the label of key N (1 to 4) of a bar
//   "Fits columns A-B"    drawn from column A, no pixel right of B
// Prints one line for each text that does not fit; exit status 1 then.
#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "framebuffer.h"
#include "linkedlist.h"

namespace {

// The column that 0x02 continues at, and the first of a list row's text
// (normal rows are drawn from column 3, the cursor row as two blanks from 0).
constexpr int kTabColumn = 49;
constexpr int kRowColumn = 3;

struct Entry {
    std::string comments;  // the extracted comments, one per line
    std::string msgid;
    std::string msgstr;
    bool fuzzy = false;
};

std::string unquote(const std::string& rLine)
{
    std::string out;
    size_t i = rLine.find('"');
    size_t end = rLine.rfind('"');
    if (i == std::string::npos || end <= i)
        return out;
    for (i++; i < end; i++) {
        char c = rLine[i];
        if (c != '\\' || i + 1 >= end) {
            out += c;
            continue;
        }
        c = rLine[++i];
        switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case 'v': out += '\v'; break;
        case 'x': {
            int value = 0;
            while (i + 1 < end && isxdigit((unsigned char)rLine[i + 1]))
                value = value * 16 + std::stoi(std::string(1, rLine[++i]), nullptr, 16);
            out += (char)value;
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                int value = c - '0';
                for (int n = 0; n < 2 && i + 1 < end && rLine[i + 1] >= '0' && rLine[i + 1] <= '7'; n++)
                    value = value * 8 + (rLine[++i] - '0');
                out += (char)value;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// Obsolete entries (#~) and plural forms play no part: the program has none.
std::vector<Entry> read_catalogue(const char* pcPath, bool& rOk)
{
    std::vector<Entry> entries;
    std::ifstream in(pcPath);
    rOk = in.good();
    Entry entry;
    std::string* psField = nullptr;
    auto finish = [&] {
        if (!entry.msgid.empty())
            entries.push_back(entry);
        entry = Entry();
        psField = nullptr;
    };
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#.", 0) == 0) {
            if (psField == &entry.msgstr)
                finish();
            entry.comments += line.substr(2) + "\n";
        } else if (line.rfind("#,", 0) == 0) {
            if (psField == &entry.msgstr)
                finish();
            entry.fuzzy = line.find("fuzzy") != std::string::npos;
        } else if (line.rfind("msgid ", 0) == 0) {
            if (psField == &entry.msgstr)
                finish();
            psField = &entry.msgid;
            *psField = unquote(line);
        } else if (line.rfind("msgstr ", 0) == 0) {
            psField = &entry.msgstr;
            *psField = unquote(line);
        } else if (!line.empty() && line[0] == '"' && psField != nullptr) {
            *psField += unquote(line);
        } else if (line.empty() || line[0] == '#') {
            if (psField == &entry.msgstr)
                finish();
        }
    }
    finish();
    return entries;
}

// The rightmost column the text touches when drawn from iColumn, -1 for
// none; a character that would start past the display's last glyph column
// is not drawn, so the text is measured from column 0 and shifted.
int right_edge(const std::string& rText, int iColumn, bool bInverse)
{
    fast_text_cls();
    if (bInverse)
        fast_l_printf_inv(0, 0, rText.c_str());
    else
        fast_l_printf(0, 0, rText.c_str());
    for (int x = LCD_COLUMNS - 1; x >= 0; x--)
        if (fast_textbuffer[x] != 0)
            return iColumn + x;
    return -1;
}

std::string shown(const std::string& rText)
{
    std::string out;
    for (unsigned char c : rText) {
        if (c >= ' ' && c < 127 && c != '"' && c != '\\') {
            out += (char)c;
        } else {
            char acCode[8];
            snprintf(acCode, sizeof acCode, "\\x%02x", c);
            out += acCode;
        }
    }
    return "\"" + out + "\"";
}

struct Span {
    std::string what;
    int first;
    int last;
};

std::vector<Span> spans_of(const std::string& rComments, std::vector<std::string>& rErrors)
{
    static const std::regex key(R"(Fits soft key (\d+))");
    static const std::regex columns(R"(Fits columns (\d+)-(\d+))");
    std::vector<Span> spans;
    for (std::sregex_iterator it(rComments.begin(), rComments.end(), key), end; it != end; ++it) {
        int n = std::stoi((*it)[1]);
        if (n < 1 || n > BAR_KEYS) {
            rErrors.push_back("no soft key " + std::to_string(n));
            continue;
        }
        int last = n < BAR_KEYS ? aiBarColumns[n] - 2 : LCD_COLUMNS - 1;
        spans.push_back({"soft key " + std::to_string(n), aiBarColumns[n - 1], last});
    }
    for (std::sregex_iterator it(rComments.begin(), rComments.end(), columns), end; it != end; ++it)
        spans.push_back({"columns " + std::string((*it)[1]) + "-" + std::string((*it)[2]), std::stoi((*it)[1]),
                         std::stoi((*it)[2])});
    return spans;
}

}  // namespace

int main(int argc, char** argv)
{
    int rc = 0;
    for (int i = 1; i < argc; i++) {
        bool ok = false;
        std::vector<Entry> entries = read_catalogue(argv[i], ok);
        if (!ok) {
            printf("%s: cannot be read\n", argv[i]);
            rc = 1;
            continue;
        }
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        for (const Entry& rEntry : entries) {
            // What the program shows: the translation, else its own text.
            const std::string& text = rEntry.msgstr.empty() || rEntry.fuzzy ? rEntry.msgid : rEntry.msgstr;
            std::vector<std::string> errors;
            for (const Span& rSpan : spans_of(rEntry.comments, errors)) {
                int edge = right_edge(text, rSpan.first, false);
                if (edge > rSpan.last)
                    errors.push_back(rSpan.what + ": reaches column " + std::to_string(edge) + ", past " +
                                     std::to_string(rSpan.last));
            }
            size_t tab = text.find(LCD_TAB);
            if (tab != std::string::npos) {
                std::string before = text.substr(0, tab);
                int normal = right_edge(before, kRowColumn, false);
                int cursor = right_edge("  " + before, 0, true);
                if (normal >= kTabColumn - 1 || cursor >= kTabColumn)
                    errors.push_back("the words before 0x02 reach column " + std::to_string(std::max(normal, cursor)) +
                                     ", the value stands at " + std::to_string(kTabColumn));
            }
            for (const std::string& rError : errors) {
                printf("%s: %s %s\n", name.c_str(), shown(text).c_str(), rError.c_str());
                rc = 1;
            }
        }
    }
    return rc;
}
