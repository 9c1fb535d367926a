#include "serialization/TypedValueCodec.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <boost/any.hpp>

#include <array>
#include <cstring>
#include <memory>

#include "platform/XmlText.h"
#include "platform/XmlTool.h"

namespace typedvalue {
namespace {

constexpr char kDocumentName[] = "myDocument";
constexpr char kDataElement[] = "data";

struct Form {
    const char* rootName;
    std::int32_t type;
};

constexpr Form kForms[] = {
    {"IntWrapper", static_cast<std::int32_t>(ValueType::INT)},
    {"UIntWrapper", static_cast<std::int32_t>(ValueType::UINT)},
    {"BoolWrapper", static_cast<std::int32_t>(ValueType::BOOL)},
    {"DoubleWrapper", static_cast<std::int32_t>(ValueType::DOUBLE)},
    {"StringWrapper", static_cast<std::int32_t>(ValueType::STRING)},
};

const Form* formOfType(std::int32_t type) {
    for (const Form& form : kForms)
        if (form.type == type) return &form;
    return nullptr;
}

std::int32_t typeOfRootName(const QString& name) {
    for (const Form& form : kForms)
        if (name == QLatin1String(form.rootName)) return form.type;
    return static_cast<std::int32_t>(ValueType::RAW);
}

// The document of a form around its content is "<R>" "<data>" content
// "</data>" "</R>": an opening and a closing part, the same for the fast join
// and the fast split; the reference join writes them through makeElement.
struct Frame {
    const Form* form;
    std::string opening;
    std::string closing;
};

constexpr std::size_t kFormCount = sizeof kForms / sizeof kForms[0];

const std::array<Frame, kFormCount>& frames() {
    static const std::array<Frame, kFormCount> all = [] {
        std::array<Frame, kFormCount> made;
        for (std::size_t i = 0; i < kFormCount; ++i) {
            const std::string root = kForms[i].rootName;
            const std::string data = kDataElement;
            made[i] = {&kForms[i], "<" + root + "><" + data + ">", "</" + data + "></" + root + ">"};
        }
        return made;
    }();
    return all;
}

const Frame* frameOfType(std::int32_t type) {
    for (const Frame& frame : frames())
        if (frame.form->type == type) return &frame;
    return nullptr;
}

bool hasAt(const std::string& s, std::size_t at, const std::string& part) {
    return s.size() >= at && s.size() - at >= part.size() &&
           std::memcmp(s.data() + at, part.data(), part.size()) == 0;
}

// The fast split: exactly the documents that appendJoined writes.
bool fastSplit(const std::string& s, RawValue& out) {
    if (s.size() < 2 || s[0] != '<') return false;
    for (const Frame& frame : frames()) {
        if (s[1] != frame.form->rootName[0] || !hasAt(s, 0, frame.opening)) continue;
        if (s.size() < frame.opening.size() + frame.closing.size() ||
            !hasAt(s, s.size() - frame.closing.size(), frame.closing))
            return false;
        const std::size_t size = s.size() - frame.opening.size() - frame.closing.size();
        if (!xmltext::decodeWritten(s.data() + frame.opening.size(), size, out.text)) return false;
        out.type = frame.form->type;
        return true;
    }
    return false;
}

// The text of the "data" element of root, empty when it has none.
std::string readData(const std::string& serialized, const QDomElement& root) {
    std::unique_ptr<XmlTool> reader(createXmlTool(serialized, boost::any(root)));
    const std::pair<bool, std::string> found = reader->readValue(kDataElement);
    return found.first ? found.second : std::string();
}

// The document of rootName around a "data" element that holds text.
std::string writeData(const std::string& text, const char* rootName) {
    std::unique_ptr<XmlTool> writer(createXmlTool());
    const std::string data = writer->makeElement(kDataElement, writer->encodeText(text), 0);
    return writer->makeElement(rootName, data, 0);
}

bool startsWith(const std::string& s, std::size_t at, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    return s.size() - at >= length && std::memcmp(s.data() + at, prefix, length) == 0;
}

// The position after the end of a construct that ends with terminator, or
// the end of s.
std::size_t after(const std::string& s, std::size_t from, const char* terminator) {
    const std::size_t found = s.find(terminator, from);
    return found == std::string::npos ? s.size() : found + std::strlen(terminator);
}

// The position after the quoted text that starts at s[at].
std::size_t afterQuoted(const std::string& s, std::size_t at) {
    const std::size_t end = s.find(s[at], at + 1);
    return end == std::string::npos ? s.size() : end + 1;
}

bool startsName(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b == ':' || b >= 0x80;
}

// Skips a document type declaration from s[at] ("<!"). Every element that
// the internal subset's entity values could add when they are expanded is
// counted in levels: one level for each start tag written in them.
std::size_t skipDeclaration(const std::string& s, std::size_t at, std::size_t& levels) {
    std::size_t i = at + 2;
    bool inSubset = false;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            const std::size_t end = afterQuoted(s, i);
            for (std::size_t k = i + 1; k + 1 < end; ++k)
                if (s[k] == '<' && startsName(s[k + 1])) ++levels;
            i = end;
        } else if (inSubset && startsWith(s, i, "<!--")) {
            i = after(s, i + 4, "-->");
        } else if (inSubset && startsWith(s, i, "<?")) {
            i = after(s, i + 2, "?>");
        } else if (c == '[') {
            inSubset = true;
            ++i;
        } else if (c == ']') {
            inSubset = false;
            ++i;
        } else if (c == '>' && !inSubset) {
            return i + 1;
        } else {
            ++i;
        }
    }
    return i;
}

}  // namespace

bool withinLimits(const std::string& s, const Limits& limits) {
    const std::size_t limit = limits.nesting;
    std::size_t depth = 0;
    std::size_t fromEntities = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t open = s.find('<', i);
        if (open == std::string::npos) break;
        i = open;
        if (startsWith(s, i, "<!--")) {
            i = after(s, i + 4, "-->");
        } else if (startsWith(s, i, "<![CDATA[")) {
            i = after(s, i + 9, "]]>");
        } else if (startsWith(s, i, "<?")) {
            i = after(s, i + 2, "?>");
        } else if (startsWith(s, i, "<!")) {
            i = skipDeclaration(s, i, fromEntities);
        } else if (startsWith(s, i, "</")) {
            if (depth > 0) --depth;
            i = after(s, i + 2, ">");
        } else {
            // A start tag; quoted attribute values may hold '>'. Each '='
            // outside them gives one attribute.
            std::size_t k = i + 1;
            std::size_t attributes = 0;
            while (k < s.size() && s[k] != '>') {
                if (s[k] == '"' || s[k] == '\'') {
                    k = afterQuoted(s, k);
                    continue;
                }
                if (s[k] == '=' && ++attributes > limits.attributes) return false;
                ++k;
            }
            // An empty element lies one level deeper too, but closes at once.
            if (depth + 1 + fromEntities > limit) return false;
            const bool empty = k < s.size() && s[k - 1] == '/';
            if (!empty) ++depth;
            i = k < s.size() ? k + 1 : k;
        }
    }
    return true;
}

RawValue splitWithQtXml(const std::string& serialized) {
    RawValue result;
    result.type = static_cast<std::int32_t>(ValueType::RAW);
    result.text = serialized;
    if (!withinLimits(serialized, kLimits)) return result;

    // A UTF-8 byte order mark before the document is not part of it.
    static const std::string kByteOrderMark = "\xEF\xBB\xBF";
    const std::string body =
        serialized.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0 ? serialized.substr(kByteOrderMark.size())
                                                                         : std::string();
    const std::string& text = body.empty() ? serialized : body;

    QDomDocument document(QString::fromLatin1(kDocumentName));
    // Only one whole document is a typed value: a text that does not parse
    // to its end (cut, followed by more text or a zero byte) is kept whole.
    if (!document.setContent(xmltext::parserText(text), false)) return result;
    const QDomElement root = document.documentElement();
    if (root.isNull()) return result;

    result.type = typeOfRootName(root.nodeName());
    if (result.type != static_cast<std::int32_t>(ValueType::RAW)) result.text = readData(text, root);
    return result;
}

std::string joinWithXmlTool(const std::string& text, std::int32_t type) {
    const Form* form = formOfType(type);
    if (form == nullptr || type == static_cast<std::int32_t>(ValueType::RAW)) return text;
    return writeData(text, form->rootName);
}

RawValue split(const std::string& serialized) {
    RawValue result;
    if (fastSplit(serialized, result)) return result;
    return splitWithQtXml(serialized);
}

void appendJoined(std::string& out, const char* text, std::size_t size, std::int32_t type) {
    const Frame* frame = frameOfType(type);
    if (frame == nullptr) {
        out.append(text, size);
        return;
    }
    xmltext::appendFramed(out, frame->opening, text, size, frame->closing);
}

}  // namespace typedvalue
