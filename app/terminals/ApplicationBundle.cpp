/*
 * Reads just enough of an application bundle to identify it and find its program. open checks the
 * folder, loads its property list within a size limit and lets topLevelStrings pick out the text
 * values, from which it takes the identifier and the executable's name. It does not test whether
 * that executable exists; callers do so with isExecutableFile before they use the path.
 */
#include "app/terminals/ApplicationBundle.h"

#include "app/support/BoundedRead.h"

#include <QXmlStreamReader>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::terminals {

namespace {

constexpr std::size_t kInfoPlistMaxBytes = 1024 * 1024;

// The string values of the top-level dictionary of an XML property list.
std::optional<std::map<std::string, std::string>> topLevelStrings(const std::string& xml) {
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    std::map<std::string, std::string> values;
    // Counts open elements: the plist element is 1, its dictionary 2, and the keys and values
    // inside are 3. Anything deeper belongs to a nested value and is ignored.
    int depth = 0;
    bool sawDictionary = false;
    std::optional<std::string> pendingKey;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            const auto name = reader.name();
            if (depth == 2 && name == u"dict") sawDictionary = true;
            if (depth == 3 && name == u"key") {
                pendingKey = reader.readElementText().toStdString();
                // readElementText has already consumed the end tag, so the end branch will not see
                // it and the depth is lowered here.
                --depth;
                continue;
            }
            if (depth == 3 && name == u"string" && pendingKey) {
                values[*pendingKey] = reader.readElementText().toStdString();
                pendingKey.reset();
                --depth;
                continue;
            }
            // A value of another type uses up its key. Without this, the key of a nested
            // dictionary could be paired with a later string.
            if (depth == 3) pendingKey.reset();
        } else if (reader.isEndElement()) {
            --depth;
        }
    }
    if (reader.hasError() || !sawDictionary) return std::nullopt;
    return values;
}

}  // namespace

std::optional<ApplicationBundle> ApplicationBundle::open(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    const auto plist = support::readFileBounded(path + "/Contents/Info.plist", {kInfoPlistMaxBytes, true});
    if (!plist.contents) return std::nullopt;
    const auto values = topLevelStrings(*plist.contents);
    if (!values) return std::nullopt;
    ApplicationBundle bundle;
    bundle.path = path;
    if (const auto found = values->find("CFBundleIdentifier"); found != values->end()) bundle.identifier = found->second;
    // The name must be a plain file name. An empty one, or one with a slash, leaves executablePath
    // unset while the bundle itself is still returned.
    if (const auto found = values->find("CFBundleExecutable"); found != values->end() && !found->second.empty() &&
                                                               found->second.find('/') == std::string::npos) {
        bundle.executablePath = path + "/Contents/MacOS/" + found->second;
    }
    return bundle;
}

bool ApplicationBundle::isExecutableFile(const std::string& path) {
    struct stat info {};
    // The file type is tested too, since folders normally carry the execute permission as well.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace quorvin::terminals
