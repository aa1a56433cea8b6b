#pragma once
// The symbols the menu names, drawn as our own small SVG files in share/quorvin/icons, so the
// menu looks the same on every desktop theme. One file per symbol.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::interface {

// The file name for a symbol name ("music.note" → "music-note.svg"); nothing for an unknown one.
std::optional<std::string> symbolIconFile(std::string_view symbol);

// Every symbol of the table, for the check that each file exists.
std::vector<std::string_view> knownSymbols();

}  // namespace quorvin::interface
