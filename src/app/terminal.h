#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// What the command line draws for people: sizes as the page words them, tables aligned by
// letters, colour and progress only on a terminal.
namespace Terminal {

bool isTerminal(int fd);
bool colours(int fd);  // a terminal, and NO_COLOR unset or empty
// A figure with a decimal comma; the decimal is dropped when it is zero or the figure is large.
std::string decimal(double x);
// Decimal gigabytes in the largest unit that stays above 1, with a decimal comma ("1,5 ГБ").
std::string size(double gb);
std::string bold(const std::string& text, bool on);
std::string dim(const std::string& text, bool on);

// Columns aligned by their width in letters (Cyrillic is two bytes a letter); the columns
// named in `right` are aligned to the right (sizes, counts).
struct Table {
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> faint;  // a row drawn dim: offered, not chosen
    std::vector<size_t> right;
    void add(std::vector<std::string> cells, bool faded = false);
    std::string text(bool colour) const;
};

// A line of progress on standard error, redrawn in place at most ten times a second; nothing
// where standard error is not a terminal.
class Progress {
public:
    Progress();
    ~Progress();
    // A bar with its counts; with no total (0), only the text, which says its own count.
    void show(int64_t done, int64_t total, const std::string& what);
    void clear();

private:
    bool on;
    bool drawn = false;
    int64_t stage = 0;  // the total of the line drawn last
    std::chrono::steady_clock::time_point last{};
};

// Asks on standard error and reads a line from standard input: yes only for «д», «да», "y", "yes".
bool confirm(const std::string& question);

}  // namespace Terminal
