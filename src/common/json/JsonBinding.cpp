/*
 * Holds the parts of the JSON binding that are not templates: the decoder that parses text and
 * names positions for error texts, and the conversions of QString, int and bool. Each child
 * decoder points at its parent, so an error at any depth rebuilds its dotted path by walking up.
 */
#include "common/json/JsonBinding.h"

#include <rapidjson/error/en.h>

#include <cstring>
#include <vector>

namespace json {

// A null allocator makes the document create its own; 1024 is the initial capacity of its parse
// stack.
JsonDecoder::JsonDecoder(const std::string &text) : m_doc(std::make_unique<rapidjson::Document>(nullptr, 1024))
{
    // Iterative parsing accepts exactly what the default parser accepts, but a hostile datagram of nested
    // brackets cannot exhaust the thread's stack.
    m_doc->Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (m_doc->HasParseError()) {
        // Clamped so that substr never starts past the end; the error shows at most 32 characters
        // of input from where parsing stopped.
        const size_t offset = std::min(m_doc->GetErrorOffset(), text.size());
        throw JsonError(std::string("Parse json string fail. err=") +
                        rapidjson::GetParseError_En(m_doc->GetParseError()) + ". offset=" + text.substr(offset, 32));
    }
    m_value = m_doc.get();
}

JsonDecoder::JsonDecoder(const JsonDecoder *parent, const char *key, const rapidjson::Value &value)
    : m_parent(parent), m_key(key), m_value(&value)
{}

JsonDecoder::JsonDecoder(const JsonDecoder *parent, int index, const rapidjson::Value &value)
    : m_parent(parent), m_index(index), m_value(&value)
{}

JsonDecoder::~JsonDecoder() = default;

std::string JsonDecoder::path() const
{
    std::vector<const JsonDecoder *> chain;
    // The root has no parent and adds nothing; a key gets a dot only when its own parent is not
    // the root. Element 2 of the array under "list" yields list[2].
    for (const JsonDecoder *d = this; d && d->m_parent; d = d->m_parent)
        chain.push_back(d);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const JsonDecoder *d = *it;
        if (d->m_index >= 0) {
            out += '[' + std::to_string(d->m_index) + ']';
        } else {
            if (d->m_parent->m_parent)
                out += '.';
            out += d->m_key;
        }
    }
    return out;
}

std::string JsonDecoder::fieldPath(const char *fieldKey) const
{
    std::string p = path();
    if (!fieldKey)
        return p;
    if (!p.empty())
        p += '.';
    return p + fieldKey;
}

const rapidjson::Value *JsonDecoder::member(const char *key) const
{
    if (!m_value->IsObject())
        typeMismatch(key);
    const auto it = m_value->FindMember(key);
    if (it == m_value->MemberEnd() || it->value.IsNull())
        return nullptr;
    return &it->value;
}

void JsonDecoder::typeMismatch(const char *key) const
{
    throw JsonError("type unmatch[" + fieldPath(key) + ']');
}

void JsonDecoder::boolMismatch(const char *key) const
{
    throw JsonError("wish bool, but not bool or int[" + fieldPath(key) + ']');
}

namespace detail {

void readValue(const JsonDecoder &d, const char *key, const rapidjson::Value &v, QString &out)
{
    if (!v.IsString())
        d.typeMismatch(key);
    out = QString::fromUtf8(v.GetString(), static_cast<int>(v.GetStringLength()));
}

void readValue(const JsonDecoder &d, const char *key, const rapidjson::Value &v, int &out)
{
    if (!v.IsInt())
        d.typeMismatch(key);
    out = v.GetInt();
}

void readValue(const JsonDecoder &d, const char *key, const rapidjson::Value &v, bool &out)
{
    if (v.IsBool())
        out = v.GetBool();
    else if (v.IsInt64())
        out = v.GetInt64() != 0;
    else
        d.boolMismatch(key);
}

void writeValue(JsonWriter &w, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    w.String(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()));
}

void writeValue(JsonWriter &w, int value)
{
    w.Int(value);
}

void writeValue(JsonWriter &w, bool value)
{
    w.Bool(value);
}

std::string cutAtNul(const QByteArray &data)
{
    const int nul = data.indexOf('\0');
    // Without a NUL every byte counts; a NUL at the start gives an empty text, which the parser
    // rejects.
    return std::string(data.constData(), static_cast<size_t>(nul < 0 ? data.size() : nul));
}

} // namespace detail
} // namespace json
