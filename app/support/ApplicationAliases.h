#pragma once
// The application lists this system keeps (protected call and chat applications, terminals,
// editors, Cursor, the Codex client) name applications by their macOS bundle identifiers. On Linux
// the same applications go by a flatpak id, a desktop id or an executable name (see
// ApplicationIdentity.h). This table maps those identities onto the listed identifiers; apply it
// wherever an identity is compared with a list, never where an identity is shown or sent.
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::support {

// The bundle identifier the lists use for the application with this Linux identity; the identity
// itself when the application has no twin in the lists (or already is a listed identifier).
std::string listedApplicationIdentifier(std::string_view identity);

// The Linux identities the table maps onto a listed identifier; none for an application the
// program cannot recognise on Linux.
std::vector<std::string_view> linuxIdentitiesOf(std::string_view listedIdentifier);

// Terminals that only Linux has (GNOME Terminal, Konsole, Ptyxis, Tilix, xterm, foot): no list names
// them, yet they count as terminals wherever a list names terminals.
bool isLinuxOnlyTerminal(std::string_view identity);

}  // namespace quorvin::support
