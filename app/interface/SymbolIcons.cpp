/*
 * Maps symbol names to SVG file names through one compile-time table, which both the lookup and
 * the list of names walk.
 */
#include "app/interface/SymbolIcons.h"

#include <array>
#include <utility>

namespace quorvin::interface {
namespace {

// The row count is part of the type: a further row without a higher number does not compile, and a
// number too high leaves empty pairs that knownSymbols() would list. File names do not follow from
// the symbol by rule, as "person.wave.2" with person-wave.svg shows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTable{{
    {"arrow.uturn.backward", "arrow-uturn-backward.svg"},
    {"checkmark.circle.fill", "checkmark-circle-fill.svg"},
    {"chevron.down", "chevron-down.svg"},
    {"dot.radiowaves.left.and.right", "dot-radiowaves.svg"},
    {"ellipsis", "ellipsis.svg"},
    {"exclamationmark.circle", "exclamationmark-circle.svg"},
    {"exclamationmark.circle.fill", "exclamationmark-circle-fill.svg"},
    {"gearshape", "gearshape.svg"},
    {"hand.raised", "hand-raised.svg"},
    {"info.circle", "info-circle.svg"},
    {"link", "link.svg"},
    {"movieclapper", "movieclapper.svg"},
    {"music.note", "music-note.svg"},
    {"pause.circle", "pause-circle.svg"},
    {"pause.fill", "pause-fill.svg"},
    {"person.wave.2", "person-wave.svg"},
    {"play.fill", "play-fill.svg"},
    {"play.square.stack", "play-square-stack.svg"},
    {"questionmark.bubble", "questionmark-bubble.svg"},
    {"slider.horizontal.3", "slider-horizontal.svg"},
    {"waveform", "waveform.svg"},
    {"xmark", "xmark.svg"},
}};

}  // namespace

std::optional<std::string> symbolIconFile(std::string_view symbol) {
    for (const auto& [name, file] : kTable)
        if (name == symbol) return std::string(file);
    return std::nullopt;
}

// The views point at the table's string literals, so they stay valid for the whole run.
std::vector<std::string_view> knownSymbols() {
    std::vector<std::string_view> names;
    for (const auto& entry : kTable) names.push_back(entry.first);
    return names;
}

}  // namespace quorvin::interface
