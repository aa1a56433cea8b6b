#pragma once
// The description of a failure as the user reads it, after a lead such as "连接失败：". The
// program's own descriptions are written in Chinese for the user and pass as they are (they are
// translated where they are shown); a system's or library's message (an errno text, a
// std::filesystem message, a programmer's English) would put foreign words into the sentence, so it
// becomes one plain Chinese sentence and the message itself goes to the log.
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvin::language {

// `detail` when it is one of the program's own texts, else a sentence for `code` (a general one
// without a code), with `detail` logged under `category`.
std::string describeFailure(std::string_view detail, std::error_code code, std::string_view category);

// The same for a caught exception; a std::system_error (std::filesystem's errors among them)
// brings its code.
std::string describeFailure(const std::exception& error, std::string_view category);

// The plain sentence for a system's error code alone (a general one without a code), for a text
// that names what failed itself.
std::string faultSentence(std::error_code code);

// What a choice the preferences could not save says wherever the user made it, naming the file
// that could not be written (a source text, translated where it is shown).
std::string unsavedChangeText(std::string_view preferencesFile);

}  // namespace quorvin::language
