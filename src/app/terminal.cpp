/*
 * Formats text for people at a terminal and talks to them over standard error. Sizes go through
 * decimal, which settles rounding and the comma; Table gathers rows first and measures them when
 * its text is asked for. Progress keeps one line on standard error and wipes it when cleared or
 * destroyed, so ordinary output can follow on a clean line.
 */
#include "app/terminal.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/wording.h"

namespace Terminal {
namespace {

// Keeps a figure and its unit on the same line when the text wraps.
constexpr const char* nbsp = "\u00a0";

}  // namespace

std::string decimal(double x) {
    int digits = x >= 100 ? 0 : 1;
    // For 1.25, low is 12 and the remainder is exactly 0, so x becomes 1.3. fma does not round the
    // product: 1.15 is stored slightly below its name, so it is no tie and printf gives 1.1, where
    // a plain x * 10 would round to 11.5.
    double scale = digits ? 10 : 1, low = std::floor(x * scale);
    // The page's toFixed takes the larger of two equally near figures (1,25 reads "1,3"), printf
    // the even one: an exact tie is settled here first.
    if (std::fma(x, scale, -(low + 0.5)) == 0) x = (low + 1) / scale;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, x);
    std::string said = text;
    if (auto dot = said.find('.'); dot != std::string::npos) said[dot] = ',';
    // Rounding can reach the next whole figure: 99.96 prints as "100,0" and reads "100".
    if (said.ends_with(",0")) said.resize(said.size() - 2);
    return said;
}

namespace {

std::string padded(const std::string& cell, size_t width, bool right) {
    // A cell wider than the column is left whole, with no gap.
    auto have = size_t(std::max(0, letters(cell)));
    std::string gap(width > have ? width - have : 0, ' ');
    return right ? gap + cell : cell + gap;
}

// The first n letters of a UTF-8 text.
std::string cut(const std::string& text, int n) {
    size_t at = 0;
    for (int count = 0; at < text.size(); at++) {
        // Continuation bytes are not counted, so the loop stops on the first byte of letter n + 1
        // and a letter is never split.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (count++ == n) break;
    }
    return text.substr(0, at);
}

}  // namespace

bool isTerminal(int fd) { return isatty(fd) == 1; }

bool colours(int fd) {
    auto no = getenv("NO_COLOR");
    return isTerminal(fd) && (!no || !*no);
}

std::string size(double gb) {
    if (!std::isfinite(gb) || gb <= 0) return std::string("0") + nbsp + "КБ";
    struct Unit { const char* name; double k; };
    // The first unit that reaches about 1 wins: 0.0005 GB is 0.5 MB, so it reads "500 КБ".
    // Kilobytes always answer, and anything under one reads "1 КБ".
    for (auto [unit, k] : {Unit{"ГБ", 1}, Unit{"МБ", 1e3}, Unit{"КБ", 1e6}}) {
        double x = gb * k;
        // 0.9996 GB reads "1 ГБ", not "1000 МБ".
        if (x >= 0.9995 || k == 1e6) return decimal(std::max(x, 1.0)) + nbsp + unit;
    }
    return "";
}

std::string bold(const std::string& text, bool on) { return on ? "\033[1m" + text + "\033[0m" : text; }
std::string dim(const std::string& text, bool on) { return on ? "\033[2m" + text + "\033[0m" : text; }

void Table::add(std::vector<std::string> cells, bool faded) {
    // The two lists grow together, because text() looks up `faint` by the row's number.
    rows.push_back(std::move(cells));
    faint.push_back(faded);
}

std::string Table::text(bool colour) const {
    std::vector<size_t> widths;
    for (auto& row : rows)
        for (size_t c = 0; c < row.size(); c++) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], size_t(std::max(0, letters(row[c]))));
        }
    std::string out;
    for (size_t r = 0; r < rows.size(); r++) {
        std::string line;
        for (size_t c = 0; c < rows[r].size(); c++) {
            // `right` holds column numbers counted from 0.
            bool toRight = std::find(right.begin(), right.end(), c) != right.end();
            bool last = c + 1 == rows[r].size();
            line += last && !toRight ? rows[r][c] : padded(rows[r][c], widths[c], toRight);
            if (!last) line += "  ";
        }
        // On a blank line the search gives npos, and npos + 1 is 0, so the whole line goes.
        // Dimming comes after, which keeps its escape codes out of the widths.
        line.erase(line.find_last_not_of(' ') + 1);
        out += (faint[r] ? dim(line, colour) : line) + "\n";
    }
    return out;
}

Progress::Progress() : on(isTerminal(STDERR_FILENO)) {}

Progress::~Progress() { clear(); }

void Progress::show(int64_t done, int64_t total, const std::string& what) {
    auto now = std::chrono::steady_clock::now();
    // A new stage (another total) and the last step are always drawn, so a quick stage shows too.
    bool fresh = !drawn || total != stage || done == total;
    // `last` moves only when a line is drawn, so skipped calls do not push the next drawing back.
    if (!on || (!fresh && now - last < std::chrono::milliseconds(100))) return;
    last = now;
    stage = total;
    std::string line = what;
    if (total > 0) {
        constexpr int width = 24;
        // 5 of 10 gives 24 * 5 / 10 = 12 marks; a count beyond the total stops at 24.
        int full = int(std::min<int64_t>(width, done * width / total));
        line = "[" + std::string(size_t(full), '#') + std::string(size_t(width - full), '.') + "] " +
               std::to_string(done) + " из " + std::to_string(total) + (what.empty() ? "" : " · " + what);
    }
    // Cut to the terminal's usual width, in letters, so the line never wraps.
    if (letters(line) > 78) line = cut(line, 77) + "…";
    // The return goes back to the line's start and the escape code wipes it, so a shorter line
    // leaves no tail of a longer one.
    std::cerr << "\r\033[K" << line << std::flush;
    drawn = true;
}

void Progress::clear() {
    if (!drawn) return;
    std::cerr << "\r\033[K" << std::flush;
    drawn = false;
}

bool confirm(const std::string& question) {
    std::cerr << question << " [д/Н] " << std::flush;
    std::string answer;
    // End of input counts as a no.
    if (!std::getline(std::cin, answer)) return false;
    answer = lowercase(answer);
    return answer == "д" || answer == "да" || answer == "y" || answer == "yes";
}

}  // namespace Terminal
