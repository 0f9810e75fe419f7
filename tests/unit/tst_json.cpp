/*
 * Tests the json binding. A struct lists its members as a tuple of json::field entries in
 * jsonFields, and fromJson, parseJson and toJson read and write the struct by that list. fromJson
 * throws json::JsonError with a message naming the failing path, while parseJson reports the same
 * outcome as a bool. Reading leaves members whose key is absent or null as they were, and members
 * read before a failure keep their new values. A struct can name a base through JsonBase, and
 * members may be nested records, std::optional values, vectors and lenient vectors. The tables pin
 * down the exact type rules, error texts and the compact text toJson writes.
 */
#include "common/json/JsonBinding.h"

#include <QtTest>

namespace {

struct StFlat
{
    // Non-default starting values let a row tell a field left untouched by absence or null from
    // one that was read.
    QString s = QStringLiteral("unchanged");
    int i = 7;
    bool b = false;
    static auto jsonFields()
    {
        return std::make_tuple(json::field("s", &StFlat::s), json::field("i", &StFlat::i),
                               json::field("b", &StFlat::b));
    }
};

struct StHeader
{
    QString type;
    QString key;
    static auto jsonFields()
    {
        return std::make_tuple(json::field("type", &StHeader::type), json::field("key", &StHeader::key));
    }
};

struct StInner
{
    int depth = 0;
    static auto jsonFields() { return std::make_tuple(json::field("depth", &StInner::depth)); }
};

struct StData
{
    QString version;
    bool enable = false;
    StInner inner;
    static auto jsonFields()
    {
        return std::make_tuple(json::field("version", &StData::version), json::field("enable", &StData::enable),
                               json::field("inner", &StData::inner));
    }
};

// JsonBase makes StHeader's type and key part of the binding, written before data as
// writesBaseFieldsFirstAndCompact shows; StMessage's own list names only data.
struct StMessage : StHeader
{
    using JsonBase = StHeader;
    StData data;
    static auto jsonFields() { return std::make_tuple(json::field("data", &StMessage::data)); }
};

struct StOptional
{
    // Optional members record absence or null as an empty optional, where plain members just keep
    // their old value.
    std::optional<bool> flag;
    std::optional<StInner> inner;
    static auto jsonFields()
    {
        return std::make_tuple(json::field("flag", &StOptional::flag), json::field("inner", &StOptional::inner));
    }
};

struct StItem
{
    QString id;
    int n = 0;
    std::vector<QString> tags;
    static auto jsonFields()
    {
        return std::make_tuple(json::field("id", &StItem::id), json::field("n", &StItem::n),
                               json::field("tags", &StItem::tags));
    }
};

struct StLists
{
    // Starts with one element so rows can see whether the list was left alone or replaced.
    std::vector<QString> names{QStringLiteral("kept")};
    std::vector<StItem> items;
    static auto jsonFields()
    {
        return std::make_tuple(json::field("names", &StLists::names), json::field("items", &StLists::items));
    }
};

// A list that a peer may send in a shape of its own, between two fields read as usual.
struct StLenient
{
    QString before;
    std::vector<QString> extras{QStringLiteral("kept")};
    int after = 0;
    static auto jsonFields()
    {
        // Only extras is lenient; before and after follow the strict rules.
        return std::make_tuple(json::field("before", &StLenient::before),
                               json::lenientField("extras", &StLenient::extras),
                               json::field("after", &StLenient::after));
    }
};

// The items as one line a table row can name: id:n[tag,tag] separated by spaces.
QString itemsText(const std::vector<StItem> &items)
{
    // For example, item x with n=1 and tags t,u plus item y with defaults give "x:1[t,u] y:0[]".
    QStringList out;
    for (const StItem &item : items) {
        const QStringList tags(item.tags.begin(), item.tags.end());
        out << QStringLiteral("%1:%2[%3]").arg(item.id).arg(item.n).arg(tags.join(QLatin1Char(',')));
    }
    return out.join(QLatin1Char(' '));
}

// The error text of reading `text`, or an empty text when it reads.
template <class T>
QString readError(const std::string &text, T &record)
{
    // Only json::JsonError is caught; any other exception propagates and fails the test.
    try {
        fromJson(text, record);
    } catch (const json::JsonError &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

class TestJson : public QObject
{
    Q_OBJECT

private slots:
    // Ints must be JSON integers within 32 bits, so 1.0 and "5" are rejected. A bool accepts true,
    // false or any integer, with nonzero meaning true, even one beyond 53 bits. Text and fractions
    // for a bool get their own message. A string field rejects numbers.
    void readsFieldsByTypeRules_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("s");
        QTest::addColumn<int>("i");
        QTest::addColumn<bool>("b");
        const QString untouched = QStringLiteral("unchanged");
        QTest::newRow("empty object keeps fields") << QByteArray("{}") << QString() << untouched << 7 << false;
        QTest::newRow("null is absent") << QByteArray(R"({"s":null,"i":null,"b":null})") << QString() << untouched << 7
                                        << false;
        QTest::newRow("all fields") << QByteArray(R"({"s":"x","i":-5,"b":true})") << QString() << QStringLiteral("x")
                                    << -5 << true;
        QTest::newRow("utf-8 text") << QByteArray(R"({"s":"监考"})") << QString() << QStringLiteral("监考") << 7
                                    << false;
        QTest::newRow("unknown keys ignored")
            << QByteArray(R"({"other":[1,2],"i":3})") << QString() << untouched << 3 << false;
        // With a duplicate key the first value wins, so {"i":1,"i":2} gives 1.
        QTest::newRow("first of a duplicate key")
            << QByteArray(R"({"i":1,"i":2})") << QString() << untouched << 1 << false;
        QTest::newRow("int beyond 32 bits")
            << QByteArray(R"({"i":3000000000})") << QStringLiteral("type unmatch[i]") << untouched << 7 << false;
        QTest::newRow("int written as 1.0")
            << QByteArray(R"({"i":1.0})") << QStringLiteral("type unmatch[i]") << untouched << 7 << false;
        QTest::newRow("int as text") << QByteArray(R"({"i":"5"})") << QStringLiteral("type unmatch[i]") << untouched
                                     << 7 << false;
        QTest::newRow("bool from 2") << QByteArray(R"({"b":2})") << QString() << untouched << 7 << true;
        QTest::newRow("bool from 0") << QByteArray(R"({"b":0})") << QString() << untouched << 7 << false;
        QTest::newRow("bool from 64-bit int")
            << QByteArray(R"({"b":-9007199254740993})") << QString() << untouched << 7 << true;
        QTest::newRow("bool from text") << QByteArray(R"({"b":"true"})")
                                        << QStringLiteral("wish bool, but not bool or int[b]") << untouched << 7
                                        << false;
        QTest::newRow("bool from 1.5") << QByteArray(R"({"b":1.5})")
                                       << QStringLiteral("wish bool, but not bool or int[b]") << untouched << 7
                                       << false;
        QTest::newRow("text from number")
            << QByteArray(R"({"s":12})") << QStringLiteral("type unmatch[s]") << untouched << 7 << false;
        // s is set to "read" before i fails, so fields are read in list order and nothing is
        // rolled back.
        QTest::newRow("fields before a failure keep their values")
            << QByteArray(R"({"s":"read","i":"bad"})") << QStringLiteral("type unmatch[i]") << QStringLiteral("read")
            << 7 << false;
        // A root that is not an object is reported against the first listed field, s.
        QTest::newRow("root array") << QByteArray("[1]") << QStringLiteral("type unmatch[s]") << untouched << 7
                                    << false;
        QTest::newRow("root text") << QByteArray(R"("s")") << QStringLiteral("type unmatch[s]") << untouched << 7
                                   << false;
    }
    void readsFieldsByTypeRules()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QFETCH(QString, s);
        QFETCH(int, i);
        QFETCH(bool, b);
        StFlat record;
        QCOMPARE(readError(text.toStdString(), record), error);
        QCOMPARE(record.s, s);
        QCOMPARE(record.i, i);
        QCOMPARE(record.b, b);

        // parseJson on a fresh record returns true exactly when fromJson did not throw.
        StFlat again;
        QCOMPARE(parseJson(text, again), error.isEmpty());
    }

    void reportsParseErrors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        // Parse errors quote the text from the error offset on; in this row that is the trailing
        // "x".
        QTest::newRow("trailing text")
            << QByteArray("{} x")
            << QStringLiteral(
                   "Parse json string fail. err=The document root must not be followed by other values.. offset=x");
        // Empty and whitespace-only input give the same empty-document error with nothing after
        // offset=.
        QTest::newRow("empty text") << QByteArray()
                                    << QStringLiteral("Parse json string fail. err=The document is empty.. offset=");
        QTest::newRow("white space only")
            << QByteArray(" \n\t ") << QStringLiteral("Parse json string fail. err=The document is empty.. offset=");
        // The quote starts just past the first letter of nope and stops after 32 bytes, ending at
        // "tail-".
        QTest::newRow("offset text is cut at 32 bytes")
            << QByteArray(R"({"s": nope-and-then-a-rather-long-tail-of-garbage})")
            << QStringLiteral("Parse json string fail. err=Invalid value.. offset=ope-and-then-a-rather-long-tail-");
    }
    void reportsParseErrors()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        StFlat record;
        QCOMPARE(readError(text.toStdString(), record), error);
        QVERIFY(!parseJson(text, record));
    }

    void deepNestingIsRejectedNotCrashed()
    {
        // 200000 opening brackets followed by as many closing ones; the test requires only that
        // parseJson returns false and the process carries on.
        const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
        StFlat record;
        QVERIFY(!parseJson(deep, record));
    }

    void nestedPathsInErrors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        // Error paths join field names with dots as the reader descends, as in data.enable or
        // data.inner.depth. A data value that is not an object fails at its first field, version.
        QTest::newRow("bool in data") << QByteArray(R"({"type":"Emergency","data":{"enable":"1"}})")
                                      << QStringLiteral("wish bool, but not bool or int[data.enable]");
        QTest::newRow("text in data") << QByteArray(R"({"data":{"version":5}})")
                                      << QStringLiteral("type unmatch[data.version]");
        QTest::newRow("two levels down") << QByteArray(R"({"data":{"inner":{"depth":"x"}}})")
                                         << QStringLiteral("type unmatch[data.inner.depth]");
        QTest::newRow("data not an object")
            << QByteArray(R"({"data":5})") << QStringLiteral("type unmatch[data.version]");
        QTest::newRow("header field") << QByteArray(R"({"type":1})") << QStringLiteral("type unmatch[type]");
    }
    void nestedPathsInErrors()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        StMessage message;
        QCOMPARE(readError(text.toStdString(), message), error);
    }

    void readsBaseAndNestedRecords()
    {
        StMessage m;
        // Keys may come in any order; the base fields type and key are found alongside data.
        QVERIFY(parseJson(QByteArray(R"({"data":{"enable":1,"inner":{"depth":3}},"key":"k","type":"Emergency"})"), m));
        QCOMPARE(m.type, QStringLiteral("Emergency"));
        QCOMPARE(m.key, QStringLiteral("k"));
        QCOMPARE(m.data.enable, true);
        QCOMPARE(m.data.inner.depth, 3);
    }

    void writesBaseFieldsFirstAndCompact()
    {
        StMessage m;
        m.type = QStringLiteral("Alive");
        m.data.version = QStringLiteral("1.2.0-221103182620");
        // toJson writes no whitespace, base fields first, then each listed field in tuple order.
        // Defaults such as the empty key and enable false are included.
        QCOMPARE(QByteArray::fromStdString(toJson(m)),
                 QByteArray(R"({"type":"Alive","key":"","data":{"version":"1.2.0-221103182620","enable":false,)"
                            R"("inner":{"depth":0}}})"));
    }

    void writesAndReadsBack()
    {
        StFlat out;
        // A quote, a backslash and a newline in non-ASCII text check that writing escapes them and
        // reading restores them exactly.
        out.s = QStringLiteral("引号\"和\\反斜杠\n");
        // The smallest int is written as -2147483647 - 1 because 2147483648 on its own does not
        // fit in int.
        out.i = -2147483647 - 1;
        out.b = true;
        StFlat in;
        QVERIFY(parseJson(QByteArray::fromStdString(toJson(out)), in));
        QCOMPARE(in.s, out.s);
        QCOMPARE(in.i, out.i);
        QCOMPARE(in.b, out.b);
    }

    // A reader that must not act on a value nobody sent tells absent from present.
    void optionalMembersTellAbsentFromPresent_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<int>("flag");  // -1 absent, 0 false, 1 true
        QTest::addColumn<int>("depth"); // -1 absent
        QTest::newRow("both absent") << QByteArray("{}") << true << -1 << -1;
        QTest::newRow("null is absent") << QByteArray(R"({"flag":null,"inner":null})") << true << -1 << -1;
        QTest::newRow("false is present") << QByteArray(R"({"flag":false})") << true << 0 << -1;
        // An integer flag reads as true, as a plain bool does. An empty object for inner creates
        // the record with its default depth 0.
        QTest::newRow("integer flag") << QByteArray(R"({"flag":5,"inner":{"depth":2}})") << true << 1 << 2;
        QTest::newRow("empty nested record") << QByteArray(R"({"inner":{}})") << true << -1 << 0;
        // A wrong type still fails parseJson and leaves flag empty.
        QTest::newRow("wrong type still rejects") << QByteArray(R"({"flag":"1"})") << false << -1 << -1;
    }

    void optionalMembersTellAbsentFromPresent()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, reads);
        QFETCH(int, flag);
        QFETCH(int, depth);
        StOptional record;
        QCOMPARE(parseJson(text, record), reads);
        QCOMPARE(record.flag.has_value() ? int(*record.flag) : -1, flag);
        QCOMPARE(record.inner.has_value() ? record.inner->depth : -1, depth);
    }

    void optionalMembersWriteNullWhenEmpty()
    {
        StOptional record;
        // Empty optionals are written as null rather than left out.
        QCOMPARE(QByteArray::fromStdString(toJson(record)), QByteArray(R"({"flag":null,"inner":null})"));
        record.flag = false;
        record.inner = StInner{4};
        QCOMPARE(QByteArray::fromStdString(toJson(record)), QByteArray(R"({"flag":false,"inner":{"depth":4}})"));
    }

    // A list is read whole or not at all: a reader never acts on the first half of a list whose tail was wrong.
    void arraysReadStrictly_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("items");
        const QStringList kept{QStringLiteral("kept")};
        // Absent or null keeps the initial ["kept"], while an empty array replaces it with
        // nothing.
        QTest::newRow("absent keeps the list") << QByteArray("{}") << QString() << kept << QString();
        QTest::newRow("null keeps the list")
            << QByteArray(R"({"names":null,"items":null})") << QString() << kept << QString();
        QTest::newRow("empty array empties it")
            << QByteArray(R"({"names":[],"items":[]})") << QString() << QStringList() << QString();
        QTest::newRow("texts and records in order")
            << QByteArray(R"({"names":["b","监考","a"],"items":[{"id":"x","n":1,"tags":["t","u"]},{"id":"y"}]})")
            << QString() << QStringList{QStringLiteral("b"), QStringLiteral("监考"), QStringLiteral("a")}
            << QStringLiteral("x:1[t,u] y:0[]");
        QTest::newRow("unknown members of an element ignored")
            << QByteArray(R"({"items":[{"id":"x","other":[1]}]})") << QString() << kept << QStringLiteral("x:0[]");
        QTest::newRow("text instead of an array")
            << QByteArray(R"({"names":"a"})") << QStringLiteral("type unmatch[names]") << kept << QString();
        QTest::newRow("object instead of an array")
            << QByteArray(R"({"names":{"0":"a"}})") << QStringLiteral("type unmatch[names]") << kept << QString();
        // Element errors add an index to the path, as in names[1], and the list keeps ["kept"]
        // rather than a partly read value.
        QTest::newRow("number among texts")
            << QByteArray(R"({"names":["a",1]})") << QStringLiteral("type unmatch[names[1]]") << kept << QString();
        QTest::newRow("null element") << QByteArray(R"({"names":[null]})") << QStringLiteral("type unmatch[names[0]]")
                                      << kept << QString();
        QTest::newRow("array element") << QByteArray(R"({"names":[["a"]]})") << QStringLiteral("type unmatch[names[0]]")
                                       << kept << QString();
        // A non-object element of a record list fails at its first field, reported as items[1].id.
        QTest::newRow("record element not an object")
            << QByteArray(R"({"items":[{"id":"x"},5]})") << QStringLiteral("type unmatch[items[1].id]") << kept
            << QString();
        QTest::newRow("wrong member in the second record")
            << QByteArray(R"({"items":[{"id":"x"},{"n":"2"}]})") << QStringLiteral("type unmatch[items[1].n]") << kept
            << QString();
        QTest::newRow("wrong element two levels down")
            << QByteArray(R"({"items":[{"tags":["t"]},{"tags":["t",false]}]})")
            << QStringLiteral("type unmatch[items[1].tags[1]]") << kept << QString();
        // names is replaced by ["new"] before items fails; the failing items list stays empty as
        // it started.
        QTest::newRow("list before a failure keeps its new value")
            << QByteArray(R"({"names":["new"],"items":[{"n":true}]})") << QStringLiteral("type unmatch[items[0].n]")
            << QStringList{QStringLiteral("new")} << QString();
    }
    void arraysReadStrictly()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QFETCH(QStringList, names);
        QFETCH(QString, items);
        StLists record;
        QCOMPARE(readError(text.toStdString(), record), error);
        QCOMPARE(QStringList(record.names.begin(), record.names.end()), names);
        QCOMPARE(itemsText(record.items), items);
    }

    // A lenient field of the wrong shape reads as empty and the rest of the text still counts; every other field
    // stays strict.
    void lenientFieldsReadWrongShapesAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("extras");
        QTest::addColumn<int>("after");
        const QStringList kept{QStringLiteral("kept")};
        // Any shape other than an array of texts empties extras without an error, including an
        // array with one wrong element. Absent or null still leaves ["kept"].
        QTest::newRow("a list") << QByteArray(R"({"before":"b","extras":["x","y"],"after":2})") << QString()
                                << QStringList{QStringLiteral("x"), QStringLiteral("y")} << 2;
        QTest::newRow("absent keeps it") << QByteArray(R"({"before":"b","after":2})") << QString() << kept << 2;
        QTest::newRow("null keeps it") << QByteArray(R"({"before":"b","extras":null,"after":2})") << QString() << kept
                                       << 2;
        QTest::newRow("a text") << QByteArray(R"({"before":"b","extras":"none","after":2})") << QString()
                                << QStringList() << 2;
        QTest::newRow("a number") << QByteArray(R"({"before":"b","extras":5,"after":2})") << QString() << QStringList()
                                  << 2;
        QTest::newRow("an object") << QByteArray(R"({"before":"b","extras":{"x":1},"after":2})") << QString()
                                   << QStringList() << 2;
        QTest::newRow("a number among texts")
            << QByteArray(R"({"before":"b","extras":["x",1],"after":2})") << QString() << QStringList() << 2;
        // after still fails as a strict field and keeps its 0; before was read earlier and extras
        // already emptied.
        QTest::newRow("a strict field after it still strict")
            << QByteArray(R"({"before":"b","extras":"none","after":"2"})") << QStringLiteral("type unmatch[after]")
            << QStringList() << 0;
    }
    void lenientFieldsReadWrongShapesAsEmpty()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QFETCH(QStringList, extras);
        QFETCH(int, after);
        StLenient record;
        QCOMPARE(readError(text.toStdString(), record), error);
        QCOMPARE(record.before, QStringLiteral("b"));
        QCOMPARE(QStringList(record.extras.begin(), record.extras.end()), extras);
        QCOMPARE(record.after, after);
    }

    void arraysWriteAsJsonArrays()
    {
        StLists record;
        // Clearing the initial ["kept"] shows that empty vectors are written as [], not null.
        record.names.clear();
        QCOMPARE(QByteArray::fromStdString(toJson(record)), QByteArray(R"({"names":[],"items":[]})"));

        record.names = {QStringLiteral("引号\\"), QStringLiteral("b")};
        record.items = {StItem{QStringLiteral("x"), 2, {QStringLiteral("t")}}, StItem{}};
        const QByteArray text = QByteArray::fromStdString(toJson(record));
        // The backslash in the first name is escaped in the output, and a default StItem writes
        // all three fields, including its empty tags.
        QCOMPARE(text, QByteArray(R"({"names":["引号\\","b"],"items":[{"id":"x","n":2,"tags":["t"]},)"
                                  R"({"id":"","n":0,"tags":[]}]})"));
        StLists back;
        QVERIFY(parseJson(text, back));
        QCOMPARE(back.names, record.names);
        QCOMPARE(itemsText(back.items), itemsText(record.items));
    }

    void bytesAfterNulAreIgnored()
    {
        // A NUL byte ends the text that parseJson reads, so the garbage after it is never parsed.
        const QByteArray data = QByteArray(R"({"s":"a"})") + '\0' + QByteArray("garbage that is not json");
        StFlat record;
        QVERIFY(parseJson(data, record));
        QCOMPARE(record.s, QStringLiteral("a"));
    }
};

QTEST_APPLESS_MAIN(TestJson)
#include "tst_json.moc"
