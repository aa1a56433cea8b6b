#pragma once
// The description of a failure as the user reads it, after a lead such as "连接失败：". The
// program's own descriptions are written in Chinese for the user and pass as they are (they are
// translated where they are shown); a system's or library's message (an errno text, a
// std::filesystem message, a programmer's English) would put foreign words into the sentence, so it
// becomes one plain Chinese sentence and the message itself goes to the log.
//
// Our own sentences are known by their type, never by their script: a library's message may hold
// Chinese too (a path under "~/文档"), and that one must not reach the user raw.
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvin::language {

// The mark of an error type whose what() is one of the program's own sentences for the user.
class OwnSentence {
public:
    virtual ~OwnSentence() = default;
};

// A failure told in one of the program's own sentences, for code that has no error type of its own.
class SentenceError : public std::runtime_error, public OwnSentence {
public:
    using std::runtime_error::runtime_error;
};

// `detail`, a system's or library's message, logged under `category`; answers the sentence for
// `code` (a general one without a code).
std::string describeFailure(std::string_view detail, std::error_code code, std::string_view category);

// `sentence`, one of the program's own, as it is; the system's message for `code` (when there is
// one) logged under `category`.
std::string describeOwnFailure(std::string_view sentence, std::error_code code, std::string_view category);

// The same for a caught exception: the text of an OwnSentence passes, any other becomes the
// sentence for its code (a std::system_error, std::filesystem's errors among them, brings one).
std::string describeFailure(const std::exception& error, std::string_view category);

// The plain sentence for a system's error code alone (a general one without a code), for a text
// that names what failed itself.
std::string faultSentence(std::error_code code);

// What a choice the preferences could not save says wherever the user made it, naming the file
// that could not be written (a source text, translated where it is shown).
std::string unsavedChangeText(std::string_view preferencesFile);

}  // namespace quorvin::language
