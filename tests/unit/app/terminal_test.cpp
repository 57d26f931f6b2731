#include <gtest/gtest.h>

#include "app/terminal.h"

// The page's size(): the largest unit that stays above 1, a decimal comma, no ",0".
TEST(Terminal, SizesAsThePageWordsThem) {
    struct Case { double gb; const char* said; };
    const Case cases[] = {
        {0, "0\u00a0КБ"},           {-1, "0\u00a0КБ"},         {0.0000004, "1\u00a0КБ"},
        {0.000266, "266\u00a0КБ"},  {0.0015, "1,5\u00a0МБ"},   {0.026, "26\u00a0МБ"},
        {0.9996, "1\u00a0ГБ"},      {1.25, "1,3\u00a0ГБ"},     {123.4, "123\u00a0ГБ"},
    };
    for (auto& c : cases) EXPECT_EQ(Terminal::size(c.gb), c.said) << c.gb;
}

// Columns line up by letters, not bytes: a Cyrillic name is twice as long in bytes.
TEST(Terminal, TablesAlignByLetters) {
    Terminal::Table table;
    table.right = {1};
    table.add({"Чернильница", "64 МБ", "~/.local/opt/Inkwell"});
    table.add({"Tidewatch", "1,5 ГБ", ""});
    EXPECT_EQ(table.text(false),
              "Чернильница   64 МБ  ~/.local/opt/Inkwell\n"
              "Tidewatch    1,5 ГБ\n");
}
