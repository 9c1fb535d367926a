#include "persistence/serialization/TypedValue.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <boost/any.hpp>

#include <cstring>
#include <memory>

#include "platform/XmlTool.h"
#include "serialization/TypedValueReference.h"
#include "serialization/TypedValueText.h"
#include "serialization/Wrappers.h"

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

const char* rootNameOf(std::int32_t type) {
    for (const Form& form : kForms)
        if (form.type == type) return form.rootName;
    return nullptr;
}

std::int32_t typeOfRootName(const std::string& name) {
    for (const Form& form : kForms)
        if (name == form.rootName) return form.type;
    return static_cast<std::int32_t>(ValueType::RAW);
}

// Reads the "data" element of root into a wrapper of type W.
template <typename W>
std::string readData(const std::string& serialized, const QDomElement& root) {
    W wrapper;
    std::unique_ptr<XmlTool> reader(createXmlTool(serialized, boost::any(root)));
    const std::pair<bool, std::string> found = reader->readValue(kDataElement);
    if (found.first) wrapper.data = found.second;
    return wrapper.data;
}

// Writes a wrapper of type W holding text as the document of rootName.
template <typename W>
std::string writeData(const std::string& text, const char* rootName) {
    W wrapper;
    wrapper.data = text;
    std::unique_ptr<XmlTool> writer(createXmlTool());
    const std::string data = writer->makeElement(kDataElement, writer->encodeText(wrapper.data), 0);
    return writer->makeElement(rootName, data, 0);
}

// The number of bytes that the escapes of &, < and > add to a text that is
// printable ASCII and that xmltext::isPlain accepts (no blank at either end,
// not the encoded form's marker at the start); -1 for any other text, whose
// form the general encoding decides. For the texts it measures, isPlain
// answers true and xmltext::encode writes the text with those escapes.
std::ptrdiff_t plainAsciiGrowth(const char* text, std::size_t size) {
    if (size == 0) return 0;
    if (text[0] == ' ' || text[size - 1] == ' ') return -1;
    const std::size_t markerLength = std::strlen(xmltext::kEncodedMarker);
    if (size >= markerLength && std::memcmp(text, xmltext::kEncodedMarker, markerLength) == 0)
        return -1;
    std::ptrdiff_t growth = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E) return -1;
        if (c == '&') growth += 4;  // &amp;
        if (c == '<' || c == '>') growth += 3;  // &lt; &gt;
    }
    return growth;
}

// The fast path recognises exactly the documents that the writer produces:
// "<R><data>C</data></R>" for one of the five root names R, where C holds no
// markup but the three escapes the writer uses and stands for a text that QtXml
// hands back unchanged. Anything else goes the reference way.
bool startsWith(const std::string& s, std::size_t at, const char* prefix, std::size_t length) {
    return s.size() - at >= length && std::memcmp(s.data() + at, prefix, length) == 0;
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/' || c == '=';
}

bool fastSplit(const std::string& s, RawValue& out) {
    if (s.size() < 2 || s[0] != '<') return false;
    const Form* form = nullptr;
    std::size_t rootLength = 0;
    for (const Form& f : kForms) {
        const std::size_t length = std::strlen(f.rootName);
        if (startsWith(s, 1, f.rootName, length) && s.size() > 1 + length && s[1 + length] == '>') {
            form = &f;
            rootLength = length;
            break;
        }
    }
    if (form == nullptr) return false;
    static constexpr char kOpenData[] = "<data>";
    static constexpr char kCloseData[] = "</data>";
    std::size_t at = rootLength + 2;
    if (!startsWith(s, at, kOpenData, sizeof kOpenData - 1)) return false;
    at += sizeof kOpenData - 1;
    // The tail must be exactly "</data></R>".
    const std::size_t tailLength = (sizeof kCloseData - 1) + 3 + rootLength;
    if (s.size() < at + tailLength) return false;
    const std::size_t contentEnd = s.size() - tailLength;
    if (!startsWith(s, contentEnd, kCloseData, sizeof kCloseData - 1)) return false;
    const std::size_t closeRoot = contentEnd + sizeof kCloseData - 1;
    if (s[closeRoot] != '<' || s[closeRoot + 1] != '/' ||
        !startsWith(s, closeRoot + 2, form->rootName, rootLength) || s.back() != '>')
        return false;

    std::string text;
    text.reserve(contentEnd - at);
    for (std::size_t i = at; i < contentEnd;) {
        const char c = s[i];
        if (c == '<' || c == '>') return false;
        if (c == '&') {
            if (startsWith(s, i, "&amp;", 5)) {
                text += '&';
                i += 5;
            } else if (startsWith(s, i, "&lt;", 4)) {
                text += '<';
                i += 4;
            } else if (startsWith(s, i, "&gt;", 4)) {
                text += '>';
                i += 4;
            } else {
                return false;
            }
            continue;
        }
        // A run of characters that stand for themselves.
        std::size_t end = i + 1;
        while (end < contentEnd && s[end] != '&' && s[end] != '<' && s[end] != '>') ++end;
        text.append(s, i, end - i);
        i = end;
    }
    const std::size_t markerLength = std::strlen(xmltext::kEncodedMarker);
    bool verbatim;
    if (text.compare(0, markerLength, xmltext::kEncodedMarker) == 0) {
        verbatim = true;
        for (std::size_t i = markerLength; i < text.size(); ++i)
            if (!isBase64Char(text[i])) verbatim = false;
        if (!verbatim) return false;
        out.text = xmltext::decode(text);
    } else {
        // A printable ASCII text is plain exactly when the short test says so;
        // any other text gets the full test.
        verbatim = plainAsciiGrowth(text.data(), text.size()) >= 0 || xmltext::isPlain(text);
        if (!verbatim) return false;
        out.text = std::move(text);  // what decode gives back for a text without the marker
    }
    out.type = form->type;
    return true;
}

}  // namespace

namespace typedvalue {

RawValue splitWithQtXml(const std::string& serialized) {
    // Qt's conversion of 8-bit text is UTF-8; the explicit size keeps zero
    // bytes, so a text with one never parses as a shorter document.
    const QString text = QString::fromUtf8(serialized.data(), qsizetype(serialized.size()));
    QDomDocument document(QString::fromLatin1(kDocumentName));
    document.setContent(text, false);
    const QDomElement root = document.documentElement();
    const std::string rootName = root.isNull() ? std::string() : root.nodeName().toStdString();

    RawValue result;
    result.type = typeOfRootName(rootName);
    switch (static_cast<ValueType>(result.type)) {
        case ValueType::INT: result.text = readData<wrappers::Int>(serialized, root); break;
        case ValueType::UINT: result.text = readData<wrappers::UInt>(serialized, root); break;
        case ValueType::BOOL: result.text = readData<wrappers::Bool>(serialized, root); break;
        case ValueType::DOUBLE: result.text = readData<wrappers::Double>(serialized, root); break;
        case ValueType::STRING: result.text = readData<wrappers::String>(serialized, root); break;
        case ValueType::RAW: result.text = serialized; break;
    }
    return result;
}

std::string joinWithXmlTool(const std::string& text, std::int32_t type) {
    const char* rootName = rootNameOf(type);
    if (rootName == nullptr) return text;
    switch (static_cast<ValueType>(type)) {
        case ValueType::INT: return writeData<wrappers::Int>(text, rootName);
        case ValueType::UINT: return writeData<wrappers::UInt>(text, rootName);
        case ValueType::BOOL: return writeData<wrappers::Bool>(text, rootName);
        case ValueType::DOUBLE: return writeData<wrappers::Double>(text, rootName);
        case ValueType::STRING: return writeData<wrappers::String>(text, rootName);
        case ValueType::RAW: break;
    }
    return text;
}

}  // namespace typedvalue

RawValue splitTypedValue(const std::string& serialized) {
    RawValue result;
    if (fastSplit(serialized, result)) return result;
    return typedvalue::splitWithQtXml(serialized);
}

namespace {

char* put(char* at, const char* text, std::size_t size) {
    std::memcpy(at, text, size);
    return at + size;
}

// Writes the text with &, < and > escaped.
char* putEscaped(char* at, const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        switch (text[i]) {
            case '&': at = put(at, "&amp;", 5); break;
            case '<': at = put(at, "&lt;", 4); break;
            case '>': at = put(at, "&gt;", 4); break;
            default: *at++ = text[i]; break;
        }
    }
    return at;
}

}  // namespace

void appendTypedValue(std::string& out, const char* text, std::size_t size, std::int32_t type) {
    const char* rootName = rootNameOf(type);
    if (rootName == nullptr) {
        out.append(text, size);
        return;
    }
    // The same text as the writer's two makeElement calls around encodeText:
    // "<R><data>" content "</data></R>", written in place.
    static constexpr char kOpenData[] = "><data>";
    static constexpr char kCloseData[] = "</data></";
    const std::size_t rootLength = std::strlen(rootName);
    const std::ptrdiff_t growth = plainAsciiGrowth(text, size);
    const std::string encoded = growth < 0 ? xmltext::encode(std::string(text, size)) : std::string();
    const std::size_t content = growth < 0 ? encoded.size() : size + static_cast<std::size_t>(growth);
    const std::size_t start = out.size();
    out.resize(start + 2 * rootLength + (sizeof kOpenData - 1) + (sizeof kCloseData - 1) + 2 + content);
    char* at = &out[start];
    *at++ = '<';
    at = put(at, rootName, rootLength);
    at = put(at, kOpenData, sizeof kOpenData - 1);
    at = growth < 0 ? put(at, encoded.data(), encoded.size()) : putEscaped(at, text, size);
    at = put(at, kCloseData, sizeof kCloseData - 1);
    at = put(at, rootName, rootLength);
    *at = '>';
}

std::string joinTypedValue(const std::string& text, std::int32_t type) {
    std::string out;
    appendTypedValue(out, text.data(), text.size(), type);
    return out;
}

std::string joinTypedValue(const RawValue& raw) { return joinTypedValue(raw.text, raw.type); }
