#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/paths.h"

// How numbers, sizes and dates read in Russian.

double GB(int64_t bytes);  // decimal gigabytes
std::string plural(int64_t n, const std::string& one, const std::string& few, const std::string& many);
std::string ago(std::optional<Date> date, const std::string& never = "ни разу");

// Letter case and characters in every script, from the module `text` (ICU), loaded the first
// time they are needed; without it only ASCII letters change case and bytes count as letters.
std::string lowercase(const std::string& text);  // letter case folded in every script
std::string uppercase(const std::string& text);
std::string capitalised(const std::string& text);  // the first letter in upper case
int32_t letters(const std::string& text);        // length in letters (code points), not bytes
int32_t characters(const std::string& text);     // as a reader counts them, accents and all
std::string firstCharacter(const std::string& text);  // a letter with its accents, a flag, an emoji
// A moment in Russian by an ICU date pattern ("d MMMM yyyy"), in the user's time zone; "" without
// the module.
std::string dated(Date when, const std::string& pattern);
