# Writes the installed desktop entry (run by cmake --install): it starts <prefix>/bin/Quorvin, with
# the prefix chosen when installing, and names the icon from the icon theme. The entry quotes the
# path; a path with characters that would need escaping inside those quotes, or a line break, is
# refused rather than written wrongly.
set(QUORVIN_DESKTOP_EXEC "${CMAKE_INSTALL_PREFIX}/bin/Quorvin")
string(REGEX MATCH "[\"`$%\\\\\n\r\t]" unsafe "${QUORVIN_DESKTOP_EXEC}")
if(NOT unsafe STREQUAL "")
  message(FATAL_ERROR "A desktop entry cannot start a program at ${QUORVIN_DESKTOP_EXEC}")
endif()
set(QUORVIN_DESKTOP_ICON com.quorvin.app)
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/com.quorvin.app.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/com.quorvin.app.desktop.in" "${entry}" @ONLY)
