#pragma once
#include <nlohmann/json.hpp>

// Results travel to the page as JSON built directly; keys keep the order they were added in.
using Value = nlohmann::ordered_json;
