// The views' contract with the objects they are given: every member a view reads, calls or assigns
// on a model (the central controller, the handoff controller, the updater, the preferences, the
// guide's flow and player, the banner's model, the table singletons) exists on the real class
// with that use (a property, a method taking that many arguments, a writable property), and every
// stand-in the Qt Quick tests use in place of a real object declares only members the real class
// has, beside its named test controls. Accessible names are labels, never identifiers.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/controller/AudioController.h"
#include "app/guide/ExperiencePlayer.h"
#include "app/guide/GuideConnectionActions.h"
#include "app/guide/GuideFlowController.h"
#include "app/guide/GuideTables.h"
#include "app/handoff/BasicNarrativeController.h"
#include "app/handoff/banner/HandoffBannerModel.h"
#include "app/interface/DesktopMediaApplications.h"
#include "app/interface/MenuTables.h"
#include "app/interface/Texts.h"
#include "app/settings/SettingsSupport.h"
#include "app/shell/AppPreferences.h"
#include "app/shell/AppUpdater.h"
#include "tests/common/BuildTree.h"

namespace {

namespace fs = std::filesystem;
using quorvin::controller::AudioController;
using quorvin::handoff::BasicNarrativeController;

const fs::path kSource = quorvin::testing::sourceRoot();

// The name by which views hold each model, the folders where that name means it, and its class.
struct Receiver {
    // Matched as a whole name in the view's text, not by type, so whatever a view calls by this
    // name is held to the class below. A general word such as "model" therefore needs its folders
    // limited.
    std::string name;
    // Compared as plain strings with the entries of kViewFolders, so they must be spelled exactly
    // as there.
    std::vector<std::string> folders;  // empty: every view folder
    // Points at a static meta-object, which lives as long as the program; nothing here owns it.
    const QMetaObject* type;
};

// viewFiles() does not go down into subfolders, so a nested folder with views needs its own entry,
// as app/handoff/banner has.
const std::vector<std::string> kViewFolders{"app/interface", "app/settings", "app/guide", "app/handoff/banner"};

const std::vector<Receiver>& receivers() {
    static const std::vector<Receiver> table{
        {"audio", {}, &AudioController::staticMetaObject},
        {"audioController", {}, &AudioController::staticMetaObject},
        {"narrative", {}, &BasicNarrativeController::staticMetaObject},
        {"updater", {}, &quorvin::shell::AppUpdater::staticMetaObject},
        {"preferences", {}, &quorvin::shell::AppPreferences::staticMetaObject},
        {"mediaApplications", {}, &quorvin::interface::DesktopMediaApplications::staticMetaObject},
        {"support", {"app/settings"}, &quorvin::settings::SettingsSupport::staticMetaObject},
        {"flow", {"app/guide"}, &quorvin::guide::GuideFlowController::staticMetaObject},
        {"player", {"app/guide"}, &quorvin::guide::ExperiencePlayer::staticMetaObject},
        {"detailActions", {"app/guide"}, &quorvin::guide::GuideConnectionActions::staticMetaObject},
        {"bannerModel", {}, &quorvin::handoff::banner::HandoffBannerModel::staticMetaObject},
        {"model", {"app/handoff/banner"}, &quorvin::handoff::banner::HandoffBannerModel::staticMetaObject},
        {"MenuTables", {}, &quorvin::interface::MenuTables::staticMetaObject},
        {"GuideTables", {}, &quorvin::guide::GuideTables::staticMetaObject},
        {"Texts", {}, &quorvin::interface::Texts::staticMetaObject},
    };
    return table;
}

// A file that cannot be opened reads as empty text and so adds no uses to the count.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The text with comments blanked out (string literals kept, so "//" inside a URL stays).
std::string withoutComments(const std::string& text) {
    // Characters are overwritten, never removed, and line breaks are kept. An offset into the
    // result is thus the same offset in the source, which problem() relies on for its line
    // numbers.
    std::string out = text;
    char quote = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (quote) {
            // A backslash takes the next character with it, so the \" inside "a\"b" does not end
            // the string.
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            while (i + 1 < out.size() && !(out[i] == '*' && out[i + 1] == '/')) {
                if (out[i] != '\n') out[i] = ' ';
                ++i;
            }
            // Blanks the closing mark itself, at which the loop above stopped.
            if (i + 1 < out.size()) out[i] = out[i + 1] = ' ';
        }
    }
    return out;
}

// Arguments of the call whose "(" is at `open`: top-level commas counted; -1 when unbalanced.
int argumentCount(const std::string& text, std::size_t open) {
    // The three bracket kinds share one depth, and a comma counts at depth 1 alone. In (a, f(b,
    // c)) the comma between b and c stands at depth 2, so the result is 2.
    int depth = 0;
    int commas = 0;
    // Tells f( ) from f(a): both have no comma, but the first has 0 arguments and the second 1.
    bool any = false;
    char quote = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        // The opening quote goes on to the last check of the loop, so the call f("") has one
        // argument although the string is empty.
        if (c == '"' || c == '\'' || c == '`') quote = c;
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            // Returns before the closing bracket could be taken for an argument's text.
            if (--depth == 0) return any ? commas + 1 : 0;
        } else if (c == ',' && depth == 1) {
            ++commas;
        }
        // The opening parenthesis at `open` is left out, else f() would seem to have an argument.
        if (depth >= 1 && i > open && !std::isspace(static_cast<unsigned char>(c))) any = true;
    }
    // No method takes -1 arguments, so a call that never closes ends up as a breach.
    return -1;
}

// How a view uses a member; `arguments` has a meaning for a call alone.
struct Use {
    enum class Kind { read, call, assign } kind;
    int arguments = 0;
};

// What a class offers under a name: a property (writable or not), methods by argument count, a signal.
struct Member {
    // With this false and methodArities empty, the class offers nothing under the name.
    bool property = false;
    bool writable = false;
    // A set, because overloads share a name. A trailing default argument adds an entry as well:
    // moc lists such a method once more without it, so f(a, b = 0) gives 1 and 2.
    std::set<int> methodArities;
};

// Looks the name up in the meta-object, so a plain C++ method without Q_INVOKABLE, slot or signal
// is not found. Inherited members are included, which makes those of QObject count as offered.
Member memberOf(const QMetaObject& type, const std::string& name) {
    Member member;
    const int property = type.indexOfProperty(name.c_str());
    if (property >= 0) {
        member.property = true;
        member.writable = type.property(property).isWritable();
    }
    for (int i = 0; i < type.methodCount(); ++i) {
        const auto method = type.method(i);
        if (method.name().toStdString() != name) continue;
        if (method.methodType() == QMetaMethod::Constructor) continue;
        // Private and protected methods are not offered to views; signals pass whatever their
        // access.
        if (method.access() != QMetaMethod::Public && method.methodType() != QMetaMethod::Signal) continue;
        member.methodArities.insert(method.parameterCount());
    }
    return member;
}

// One problem, as "file:line: text".
std::string problem(const fs::path& file, const std::string& text, std::size_t at, const std::string& what) {
    // Counts the line breaks before the position, so an offset on the first line gives 1. Text
    // from withoutComments() serves as well as the source.
    const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    return fs::relative(file, kSource).string() + ":" + std::to_string(line) + ": " + what;
}

std::vector<fs::path> viewFiles(const std::string& folder) {
    std::vector<fs::path> files;
    // A missing folder throws here and fails the test, so a renamed folder cannot pass as one
    // without views.
    for (const auto& entry : fs::directory_iterator(kSource / folder)) {
        const auto extension = entry.path().extension();
        if (extension == ".qml" || extension == ".js") files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps the report the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

bool appliesIn(const Receiver& receiver, const std::string& folder) {
    return receiver.folders.empty() ||
           std::find(receiver.folders.begin(), receiver.folders.end(), folder) != receiver.folders.end();
}

// The dollar sign is legal in JavaScript names. The cast is needed because std::isalnum is
// undefined for negative values, which bytes of UTF-8 text can be where char is signed.
bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Line breaks are not skipped, so a use is recognised when the receiver, the dot and the member
// stand on one line.
std::size_t skipBlanks(const std::string& text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// Every member use of a known receiver in one view file's text that the receiver's class does not
// offer: `audio.member`, also as the later part of `page.audio.member`. `checked` counts the uses.
std::vector<std::string> breachesIn(const fs::path& file, const std::string& folder, const std::string& source,
                                    int& checked) {
    std::vector<std::string> breaches;
    const auto text = withoutComments(source);
    // The receivers form the outer loop, so breaches come in the table's order first and by
    // position second.
    for (const auto& receiver : receivers()) {
        if (!appliesIn(receiver, folder)) continue;
        for (auto at = text.find(receiver.name); at != std::string::npos; at = text.find(receiver.name, at + 1)) {
            const auto end = at + receiver.name.size();
            // Takes whole names alone: "audio" is not found inside "audioController". A dot in
            // front is no name character, which lets page.audio.member through.
            if ((at > 0 && isNameCharacter(text[at - 1])) || (end < text.size() && isNameCharacter(text[end]))) continue;
            const auto dot = skipBlanks(text, end);
            // A receiver merely passed on, as in `audio: page.audio`, uses no member and is not
            // counted.
            if (dot >= text.size() || text[dot] != '.') continue;
            const auto begin = skipBlanks(text, dot + 1);
            auto stop = begin;
            while (stop < text.size() && isNameCharacter(text[stop])) ++stop;
            if (stop == begin) continue;
            // Just the first member after the receiver is judged; for audio.a.b that is a, since
            // the type of a is not followed.
            const auto name = text.substr(begin, stop - begin);
            const auto after = skipBlanks(text, stop);
            // What is neither called nor assigned is a read. A method or signal named without
            // parentheses is one too, and passes if the class has it.
            Use how{Use::Kind::read};
            if (after < text.size() && text[after] == '(') {
                how = {Use::Kind::call, argumentCount(text, after)};
            } else if (after + 1 < text.size() && text[after] == '=' && text[after + 1] != '=') {
                // The second character is looked at so that a comparison with == or === stays a
                // read.
                how = {Use::Kind::assign};
            }
            // Counted before it is judged, so the total holds right and wrong uses alike.
            ++checked;
            const auto member = memberOf(*receiver.type, name);
            const std::string subject = receiver.name + "." + name + " (" + receiver.type->className() + ")";
            // Existence comes first, and the chain gives a use at most one breach. A property
            // called like a function passes this test and is caught by the next, as it has no
            // arities.
            if (!member.property && member.methodArities.empty()) {
                breaches.push_back(problem(file, text, begin, subject + " does not exist"));
            } else if (how.kind == Use::Kind::call && !member.methodArities.contains(how.arguments)) {
                breaches.push_back(problem(file, text, begin, subject + " is not invokable with " +
                                                                  std::to_string(how.arguments) + " argument(s)"));
            } else if (how.kind == Use::Kind::assign && !member.writable) {
                breaches.push_back(problem(file, text, begin, subject + " is not a writable property"));
            }
        }
    }
    return breaches;
}

TEST(ViewContract, everyMemberAViewUsesExistsOnTheRealClass) {
    std::vector<std::string> breaches;
    int checked = 0;
    for (const auto& folder : kViewFolders) {
        for (const auto& file : viewFiles(folder)) {
            for (auto& breach : breachesIn(file, folder, readFile(file), checked)) breaches.push_back(std::move(breach));
        }
    }
    std::string report;
    for (const auto& breach : breaches) report += breach + "\n";
    EXPECT_TRUE(breaches.empty()) << report;
    // Without a floor the test would also pass if the scanner matched nothing. The number is a
    // lower bound, not the exact count, so views may change freely above it.
    EXPECT_GT(checked, 300) << "the views' uses of their models were found";
}

// The scanner itself: a member the class lacks, a call with the wrong number of arguments and an
// assignment to a read-only property are each found; comments, other receivers and right uses are not.
TEST(ViewContract, theScannerFindsEachKindOfBreach) {
    const std::string view = R"(
        // audio.commentedOut()
        onClicked: page.audio.connectCodexCLI("")
        text: narrative.noSuchMember
        onToggled: audio.connectCodexCLI(a, f(b, c))
        Component.onCompleted: { audio.assistanceEnabled = true; preferences.preventAutomaticSleepDuringAIWork = on }
        visible: other.noSuchMember && audio.assistanceEnabled == true
    )";
    int checked = 0;
    // The file need not exist: its path serves for the messages and the folder for choosing
    // receivers.
    const auto breaches = breachesIn(kSource / "app/interface/Example.qml", "app/interface", view, checked);
    // Two uses of narrative and preferences and four of audio. The commented call and `other` add
    // nothing.
    EXPECT_EQ(checked, 6);
    // Stops the test here if the number differs, since the lines below index the vector.
    ASSERT_EQ(breaches.size(), 3u);
    EXPECT_EQ(breaches[0], "app/interface/Example.qml:5: audio.connectCodexCLI (quorvin::controller::AudioController) "
                           "is not invokable with 2 argument(s)");
    EXPECT_EQ(breaches[1], "app/interface/Example.qml:6: audio.assistanceEnabled (quorvin::controller::AudioController) "
                           "is not a writable property");
    EXPECT_EQ(breaches[2], "app/interface/Example.qml:4: narrative.noSuchMember "
                           "(quorvin::handoff::BasicNarrativeController) does not exist");
    // Two commas are at the top level; those inside f(a, b) and [1, 2] lie deeper, which makes 3
    // arguments.
    const std::string call = R"(audio.setClaudeCodeIntegrationEnabled(true, f(a, b), [1, 2]))";
    EXPECT_EQ(argumentCount(call, call.find('(')), 3);
    const std::string none = "audio.installDesktopConnection( )";
    EXPECT_EQ(argumentCount(none, none.find('(')), 0);
}

// ---- Stand-ins ---------------------------------------------------------------------------------

struct StandIn {
    std::string file;  // relative to the source tree
    const QMetaObject* real;
    // These names are excused from the comparison, whether property or function; an empty set
    // excuses nothing.
    std::set<std::string> testControls;  // members only tests use to set the stage or read what happened
    // GoogleTest finds this by argument-dependent lookup and names the file in its output, where
    // it would otherwise print the bytes of the struct.
    friend void PrintTo(const StandIn& standIn, std::ostream* out) { *out << standIn.file; }
};

std::vector<StandIn> standIns() {
    return {
        {"tests/app/interface/views/FakeAudio.qml", &AudioController::staticMetaObject,
         {"calls", "record", "toolStates", "agents", "toolTitles"}},
        {"tests/app/interface/views/FakeNarrative.qml", &BasicNarrativeController::staticMetaObject,
         {"calls", "record", "writable", "unsaved"}},
        {"tests/app/interface/views/FakeUpdater.qml", &quorvin::shell::AppUpdater::staticMetaObject,
         {"checks", "writable", "storedAutomaticChecks"}},
        {"tests/app/settings/views/FakePreferences.qml", &quorvin::shell::AppPreferences::staticMetaObject,
         {"calls", "record", "refreshes", "loginItemWritable"}},
        {"tests/app/guide/views/FakeAudio.qml", &AudioController::staticMetaObject, {"calls", "record", "toolStates"}},
        {"tests/app/guide/views/FakeNarrative.qml", &BasicNarrativeController::staticMetaObject, {}},
        {"tests/app/guide/views/FakeFlow.qml", &quorvin::guide::GuideFlowController::staticMetaObject, {"calls", "record"}},
        {"tests/app/guide/views/FakeBannerModel.qml", &quorvin::handoff::banner::HandoffBannerModel::staticMetaObject, {}},
    };
}

// The members a stand-in declares beyond QObject that the real class lacks or offers otherwise.
std::vector<std::string> standInBreaches(const QObject& standIn, const QMetaObject& real,
                                         const std::set<std::string>& testControls) {
    std::vector<std::string> breaches;
    const QMetaObject* own = standIn.metaObject();
    std::set<std::string> properties;
    for (int i = QObject::staticMetaObject.propertyCount(); i < own->propertyCount(); ++i) {
        const std::string name = own->property(i).name();
        // Test controls are recorded as well: `calls` is excused by name, but its signal
        // callsChanged is recognised below by finding `calls` in this set.
        properties.insert(name);
        if (!testControls.contains(name) && real.indexOfProperty(name.c_str()) < 0)
            breaches.push_back("property " + name + " is no property of " + real.className());
    }
    // Functions written in QML appear here as methods, with their declared parameters as the
    // count.
    for (int i = QObject::staticMetaObject.methodCount(); i < own->methodCount(); ++i) {
        const auto method = own->method(i);
        const std::string name = method.name().toStdString();
        if (testControls.contains(name)) continue;
        // A property's change signal comes with the property.
        if (method.methodType() == QMetaMethod::Signal && name.ends_with("Changed") &&
            properties.contains(name.substr(0, name.size() - 7)))
            continue;
        const auto member = memberOf(real, name);
        // A function standing in for what is a property on the real class is reported here,
        // because properties add no arities.
        if (member.methodArities.empty()) {
            // For a signal the name is enough; the number of arguments is compared for functions
            // alone.
            breaches.push_back(name + " is no method or signal of " + real.className());
        } else if (method.methodType() != QMetaMethod::Signal && !member.methodArities.contains(method.parameterCount())) {
            breaches.push_back(name + " takes " + std::to_string(method.parameterCount()) + " argument(s); " +
                               real.className() + " has no such overload");
        }
    }
    return breaches;
}

// The caller owns the result. EXPECT_TRUE reports the QML errors but does not stop the test, and a
// fatal ASSERT cannot be used in a function that returns a value, so callers must check for null
// themselves.
std::unique_ptr<QObject> create(QQmlEngine& engine, QQmlComponent& component) {
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
}

class StandInTest : public ::testing::TestWithParam<StandIn> {};

TEST_P(StandInTest, declaresOnlyMembersOfTheRealClass) {
    const auto& standIn = GetParam();
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl::fromLocalFile(QString::fromStdString((kSource / standIn.file).string())));
    // Declared after the engine and the component, and so destroyed before them.
    const auto object = create(engine, component);
    ASSERT_TRUE(object);
    std::string report;
    for (const auto& breach : standInBreaches(*object, *standIn.real, standIn.testControls)) report += breach + "\n";
    EXPECT_TRUE(report.empty()) << standIn.file << ":\n" << report;
}

TEST(ViewContract, aStandInWithAMemberTheRealClassLacksIsFound) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(import QtQml
        QtObject {
            property bool enabled: true
            property bool protectedMediaApplication: false
            property var calls: []
            function setMode(mode) {}
            function setEnabled(on, notify, extra) {}
        })",
                      QUrl());
    const auto object = create(engine, component);
    ASSERT_TRUE(object);
    // Properties are compared before methods, hence this order. `enabled` and setMode(mode) match
    // the real class, `calls` is excused as a control, and the generated change signals are passed
    // over.
    EXPECT_EQ(standInBreaches(*object, BasicNarrativeController::staticMetaObject, {"calls"}),
              (std::vector<std::string>{
                  "property protectedMediaApplication is no property of quorvin::handoff::BasicNarrativeController",
                  "setEnabled takes 3 argument(s); quorvin::handoff::BasicNarrativeController has no such overload"}));
}

// Names each case after the folder above "views" and the file's stem:
// tests/app/guide/views/FakeAudio.qml becomes guideFakeAudio. The folder is needed because test
// names must be unique and FakeAudio occurs twice; they may hold letters, digits and underscores,
// so a path would not do.
INSTANTIATE_TEST_SUITE_P(Views, StandInTest, ::testing::ValuesIn(standIns()), [](const auto& info) {
    auto name = fs::path(info.param.file).parent_path().parent_path().filename().string() +
                fs::path(info.param.file).stem().string();
    return name;
});

// ---- Accessible names --------------------------------------------------------------------------

// An accessible name is what a screen reader says: a label, never an identifier ("dailyMenu.more")
// nor the identifier properties that carry one.
TEST(ViewContract, accessibleNamesAreLabelsNotIdentifiers) {
    // Captures the rest of the line after the colon; a value continued on further lines is judged
    // by its first.
    static const std::regex name(R"(Accessible\.name\s*:\s*([^\n]*))");
    // Asks for a quote, letters and a dot but no closing quote, so a prefix joined to a variable,
    // as in "dailyMenu." + key, is found too. "Codex CLI" is not, for a space follows its first
    // word.
    static const std::regex identifierLiteral(R"re("[A-Za-z]+\.[A-Za-z.]*")re");
    // The word boundaries make it match whole names: rowIdentifier is found, identifiers is not.
    static const std::regex identifierProperty(R"(\b(objectName|identifier|\w*Identifier|\w*ObjectName|buttonName)\b)");
    std::vector<std::string> breaches;
    for (const auto& folder : kViewFolders) {
        for (const auto& file : viewFiles(folder)) {
            // A named variable, because the regex iterator keeps referring to the text while the
            // loop runs.
            const auto text = withoutComments(readFile(file));
            for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
                const auto value = (*it)[1].str();
                // Position 1 is the offset of the captured value in the whole text, as problem()
                // expects.
                if (std::regex_search(value, identifierLiteral) || std::regex_search(value, identifierProperty))
                    breaches.push_back(problem(file, text, static_cast<std::size_t>(it->position(1)), value));
            }
        }
    }
    std::string report;
    for (const auto& breach : breaches) report += breach + "\n";
    EXPECT_TRUE(breaches.empty()) << report;
}

}  // namespace
