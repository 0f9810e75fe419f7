#pragma once

// Binds plain record types to JSON text. A record declares its fields once:
//
//     struct StHeader {
//         QString type;
//         QString key;
//         static auto jsonFields() { return std::make_tuple(json::field("type", &StHeader::type),
//                                                           json::field("key", &StHeader::key)); }
//     };
//     struct StAuth : StHeader {
//         using JsonBase = StHeader;          // base fields come first, in the same JSON object
//         StAuthData data;                    // a nested record: an object under "data"
//         static auto jsonFields() { return std::make_tuple(json::field("data", &StAuth::data)); }
//     };
//
// Member types: QString (JSON string), int (integer within 32 bits), bool (true/false, or any 64-bit integer
// when reading), nested records, std::vector of QString or of records (a JSON array; a present array replaces
// the whole vector, and only once every element has read), and std::optional of any of these where a reader
// must tell an absent key from a present one (absent or null leaves it empty; an empty one is written as null).
// Reading is lenient about absent or null keys (the member keeps its value) and strict about types (a wrong
// type, also of a single array element, rejects the whole text), but for fields declared with json::lenientField,
// whose wrong type reads as the member's default.

#include <QByteArray>
#include <QString>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace json {

// Raised by fromJson; parseJson turns it into `false`.
class JsonError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

template <class Owner, class Member, bool Lenient = false>
struct Field
{
    const char *key;
    Member Owner::*member;
    static constexpr bool lenient = Lenient;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(const char *key, Member Owner::*member)
{
    return {key, member};
}

// A field whose wrong type (also of an element) reads as its default value instead of rejecting the text: for
// optional extras that a peer may send in a shape of its own, where the rest of the message must still count.
template <class Owner, class Member>
constexpr Field<Owner, Member, true> lenientField(const char *key, Member Owner::*member)
{
    return {key, member};
}

template <class T, class = void>
struct IsRecord : std::false_type
{};
template <class T>
struct IsRecord<T, std::void_t<decltype(T::jsonFields())>> : std::true_type
{};

template <class T>
struct IsOptional : std::false_type
{};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type
{};

template <class T>
struct IsVector : std::false_type
{};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type
{};

template <class T, class = void>
struct HasBase : std::false_type
{};
template <class T>
struct HasBase<T, std::void_t<typename T::JsonBase>> : std::true_type
{};

// A reading position in a parsed document. The root owns the document; children live on the stack while
// their nested record is read.
class JsonDecoder
{
public:
    // Parses `text` strictly: exactly one JSON value, nothing but white space after it.
    explicit JsonDecoder(const std::string &text);
    JsonDecoder(const JsonDecoder *parent, const char *key, const rapidjson::Value &value);
    // An element of the array at `parent`.
    JsonDecoder(const JsonDecoder *parent, int index, const rapidjson::Value &value);
    JsonDecoder(const JsonDecoder &) = delete;
    JsonDecoder &operator=(const JsonDecoder &) = delete;
    ~JsonDecoder();

    const rapidjson::Value &value() const { return *m_value; }
    // The dotted path of `fieldKey` below this position, as error texts show it: data.enable, list[2].ip; null
    // names this position itself (an array element that is no record: features[1]).
    std::string fieldPath(const char *fieldKey) const;
    // The member under `key`, or null when it is absent or JSON null. Fails when this position is no object.
    const rapidjson::Value *member(const char *key) const;

    [[noreturn]] void typeMismatch(const char *key) const;
    [[noreturn]] void boolMismatch(const char *key) const;

private:
    std::string path() const;

    const JsonDecoder *m_parent = nullptr;
    std::string m_key;
    int m_index = -1;
    std::unique_ptr<rapidjson::Document> m_doc;
    const rapidjson::Value *m_value = nullptr;
};

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

namespace detail {

void readValue(const JsonDecoder &d, const char *key, const rapidjson::Value &v, QString &out);
void readValue(const JsonDecoder &d, const char *key, const rapidjson::Value &v, int &out);
void readValue(const JsonDecoder &d, const char *key, const rapidjson::Value &v, bool &out);
void writeValue(JsonWriter &w, const QString &value);
void writeValue(JsonWriter &w, int value);
void writeValue(JsonWriter &w, bool value);

template <class T>
void readRecord(const JsonDecoder &d, T &record);
template <class T>
void writeFields(JsonWriter &w, const T &record);

template <class T>
void readPresent(const JsonDecoder &d, const char *key, const rapidjson::Value &v, T &out);

template <class T>
void readArray(const JsonDecoder &d, const char *key, const rapidjson::Value &v, std::vector<T> &out)
{
    static_assert(!IsVector<T>::value && !IsOptional<T>::value, "array elements are values or records");
    if (!v.IsArray())
        d.typeMismatch(key);
    const JsonDecoder array(&d, key, v);
    // Read aside: a rejected text leaves no half-read list behind.
    std::vector<T> items(v.Size());
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
        const JsonDecoder element(&array, static_cast<int>(i), v[i]);
        if constexpr (IsRecord<T>::value)
            readRecord(element, items[i]);
        else
            readValue(element, nullptr, v[i], items[i]);
    }
    out = std::move(items);
}

template <class T>
void readPresent(const JsonDecoder &d, const char *key, const rapidjson::Value &v, T &out)
{
    if constexpr (IsOptional<T>::value) {
        typename T::value_type value{};
        readPresent(d, key, v, value);
        out = std::move(value);
    } else if constexpr (IsRecord<T>::value) {
        const JsonDecoder child(&d, key, v);
        readRecord(child, out);
    } else if constexpr (IsVector<T>::value) {
        readArray(d, key, v, out);
    } else {
        readValue(d, key, v, out);
    }
}

template <class T>
void readMember(const JsonDecoder &d, const char *key, T &out)
{
    if (const rapidjson::Value *v = d.member(key))
        readPresent(d, key, *v, out);
}

template <class F, class T>
void readField(const JsonDecoder &d, const F &field, T &record)
{
    auto &member = record.*(field.member);
    if constexpr (F::lenient) {
        try {
            readMember(d, field.key, member);
        } catch (const JsonError &) {
            member = std::remove_reference_t<decltype(member)>{};
        }
    } else {
        readMember(d, field.key, member);
    }
}

template <class T>
void readRecord(const JsonDecoder &d, T &record)
{
    if constexpr (HasBase<T>::value) {
        using Base = typename T::JsonBase;
        static_assert(std::is_base_of_v<Base, T> && !std::is_same_v<Base, T>, "JsonBase must be a base class");
        readRecord(d, static_cast<Base &>(record));
    }
    std::apply([&](const auto &...fields) { (readField(d, fields, record), ...); }, T::jsonFields());
}

template <class T>
void writePresent(JsonWriter &w, const T &value)
{
    if constexpr (IsOptional<T>::value) {
        if (value)
            writePresent(w, *value);
        else
            w.Null();
    } else if constexpr (IsRecord<T>::value) {
        w.StartObject();
        writeFields(w, value);
        w.EndObject();
    } else if constexpr (IsVector<T>::value) {
        w.StartArray();
        for (const auto &item : value)
            writePresent(w, item);
        w.EndArray();
    } else {
        writeValue(w, value);
    }
}

template <class T>
void writeMember(JsonWriter &w, const char *key, const T &value)
{
    w.Key(key);
    writePresent(w, value);
}

template <class T>
void writeFields(JsonWriter &w, const T &record)
{
    if constexpr (HasBase<T>::value)
        writeFields(w, static_cast<const typename T::JsonBase &>(record));
    std::apply([&](const auto &...fields) { (writeMember(w, fields.key, record.*(fields.member)), ...); },
               T::jsonFields());
}

std::string cutAtNul(const QByteArray &data);

} // namespace detail

// Reads `record` from `text`; throws JsonError. Fields read before a failure keep their new values.
template <class T>
void fromJson(const std::string &text, T &record)
{
    const JsonDecoder root(text);
    detail::readRecord(root, record);
}

// The record as one compact JSON object, every field written, base fields first.
template <class T>
std::string toJson(const T &record)
{
    rapidjson::StringBuffer buffer(nullptr, 256);
    JsonWriter writer(buffer);
    writer.StartObject();
    detail::writeFields(writer, record);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// What every receiver uses: the bytes up to the first NUL, read into `record`; false on any error, and nothing
// is logged (received data may be garbage, and a log line per garbage datagram helps nobody).
template <class T>
bool parseJson(const QByteArray &data, T &record)
{
    try {
        fromJson(detail::cutAtNul(data), record);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace json

using json::fromJson;
using json::parseJson;
using json::toJson;
