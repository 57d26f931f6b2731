#pragma once
#include <optional>
#include <string>

#include "core/values.h"

// The end-to-end self-check (--e2e): a script the page runs through its own command
// function, and three commands that exist only in that mode to make, probe and remove
// a scratch folder the check trashes and brings back.
namespace Proof {

std::string box();  // the scratch folder, among the caches

// "proof.make" → {"id", "path"} of the freshly made and registered box; "proof.there" →
// whether the box is in its place; "proof.end" → whether it is gone. Others: none.
std::optional<Value> run(const std::string& cmd, const Value& args);

// The body of an async function evaluated in the page; it resolves to the JSON text of the
// check's record.
const std::string& script();

}  // namespace Proof
