/*
 * Checks the Russian number and time phrases through tables of inputs placed on both sides of each
 * switch from one form to another, plus the conversion of bytes to gigabytes.
 */
#include <gtest/gtest.h>

#include "core/wording.h"

TEST(Wording, Plural) {
    struct Case { int64_t n; const char* form; };
    // The last digit picks the form, except that 11 to 14 take the third: 21 gives "год", but 111
    // gives "лет". Negative numbers take the third form too.
    const Case cases[] = {{1, "год"}, {21, "год"}, {101, "год"}, {2, "года"}, {22, "года"}, {104, "года"},
                          {0, "лет"}, {5, "лет"}, {11, "лет"}, {12, "лет"}, {14, "лет"}, {25, "лет"}, {111, "лет"},
                          {112, "лет"}, {-1, "лет"}, {-2, "лет"}};
    for (auto& c : cases) EXPECT_EQ(plural(c.n, "год", "года", "лет"), c.form) << c.n;
}

// A relative word after the noun agrees with the same number: «21 адрес, который…».
TEST(Wording, PluralCarriesTheRelativeWord) {
    struct Case { int64_t n; const char* words; };
    const Case cases[] = {{1, "адрес, который"},    {2, "адреса, которые"},  {5, "адресов, которые"},
                          {11, "адресов, которые"}, {21, "адрес, который"},  {22, "адреса, которые"},
                          {25, "адресов, которые"}, {101, "адрес, который"}, {111, "адресов, которые"}};
    // The relative word has one plural, so it is passed for both the second and third forms.
    for (auto& c : cases)
        EXPECT_EQ(plural(c.n, "адрес", "адреса", "адресов") + ", " + plural(c.n, "который", "которые", "которые"),
                  c.words)
            << c.n;
}

TEST(Wording, Ago) {
    struct Case { double daysAgo; const char* text; };
    // Future times count as today. Days are named up to 30, then months of 30 days rounded down
    // (59.5 gives 1), and from 720 days years of 365, so 729 is still one year and 730 is two.
    const Case cases[] = {
        {0, "сегодня"},          {-3, "сегодня"},           {0.9, "сегодня"},        {1.5, "вчера"},
        {2, "2 дня назад"},      {5, "5 дней назад"},       {11, "11 дней назад"},    {21, "21 день назад"},
        {22, "22 дня назад"},    {30, "30 дней назад"},     {31, "1 мес. назад"},     {47, "1 мес. назад"},
        {59.5, "1 мес. назад"},  {60, "2 мес. назад"},      {690, "23 мес. назад"},   {719.5, "23 мес. назад"},
        {720, "1 год назад"},    {729, "1 год назад"},      {730, "2 года назад"},    {800, "2 года назад"},
        {1826, "5 лет назад"},   {7665, "21 год назад"},
    };
    // Time passing between the two clock readings only adds to the age, so cases exactly on a
    // boundary stay on its upper side.
    for (auto& c : cases) EXPECT_EQ(ago(now() - c.daysAgo * 86400), c.text) << c.daysAgo;
    EXPECT_EQ(ago(std::nullopt), "ни разу");
    EXPECT_EQ(ago(std::nullopt, "неизвестно"), "неизвестно");
}

TEST(Wording, GB) {
    // Gigabytes are decimal, 10^9 bytes, not 2^30.
    EXPECT_DOUBLE_EQ(GB(1'500'000'000), 1.5);
    EXPECT_DOUBLE_EQ(GB(0), 0);
}
