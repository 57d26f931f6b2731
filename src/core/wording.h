#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/paths.h"

// How numbers, sizes and dates read in Russian.

double GB(int64_t bytes);  // decimal gigabytes
std::string plural(int64_t n, const std::string& one, const std::string& few, const std::string& many);
std::string ago(std::optional<Date> date, const std::string& never = "ни разу");
std::string lowercase(const std::string& text);  // letter case folded in every script
std::string uppercase(const std::string& text);
int32_t letters(const std::string& text);        // length in letters, not bytes
