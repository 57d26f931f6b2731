#pragma once
#include <string>

#include "core/paths.h"

// SQLite databases other programs keep are opened by the module sqlite (src/system/sqlite.cpp),
// each named by a file: URI.
namespace Sqlite {

// The URI of a database file: every character a URI reserves is escaped, so no file name can
// add parameters or end the path early.
inline std::string uri(const std::string& path, const std::string& parameters) {
    return "file://" + percentEncoded(path, "/-._~") + "?" + parameters;
}

}  // namespace Sqlite
