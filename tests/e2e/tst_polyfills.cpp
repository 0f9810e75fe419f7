// The client on a page that checks built-ins the way an exam site written for today's browsers uses them, in its
// first script in <head>, in the page and in a frame: once as deployed (polyfills on by default) and once with
// "Common/Polyfills" 0.
#include "support/ClientProcess.h"
#include "support/TestHttpServer.h"
#include "vlm/Config/CAppConfig.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// What each frame of the check page reported, by frame ("top", "frame").
using Reports = QMap<QString, QJsonObject>;

// Runs the client on the check page until both frames reported; `polyfills` is written as "Common/Polyfills"
// before the start, unless it is null.
Reports runClient(const QVariant &polyfills)
{
    TestHttpServer server;
    if (!server.start())
        return Reports();
    QFile fixture(QStringLiteral(VALMORA_FIXTURES "/builtins.html"));
    if (!fixture.open(QIODevice::ReadOnly))
        return Reports();
    TestHttpResponse page;
    page.body = fixture.readAll();
    server.route("/builtins.html", page);
    TestHttpResponse empty;
    empty.status = 204;
    server.route("/report", empty);

    ClientProcess client;
    if (!polyfills.isNull()) {
        CAppConfig config;
        config.init(client.path(QStringLiteral("Setting.ini")), true, 0);
        config.setValue(QStringLiteral("Common/Polyfills"), polyfills);
        config.sync();
    }
    client.start(
        {QStringLiteral("--nohook"), QStringLiteral("--main=") + server.url(QStringLiteral("/builtins.html"))});
    Reports reports;
    QElapsedTimer timer;
    timer.start();
    while (reports.size() < 2 && timer.elapsed() < 60000) {
        QTest::qWait(50);
        const QList<TestHttpRequest> requests = server.requests();
        for (const TestHttpRequest &request : requests) {
            if (request.path.startsWith("/report?"))
                reports.insert(QString::fromUtf8(request.path.mid(8)), QJsonDocument::fromJson(request.body).object());
        }
    }
    return reports;
}

} // namespace

class TestPolyfills : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // As deployed: a fresh client writes the default itself.
        m_on = runClient(QVariant());
        m_off = runClient(0);
        for (const Reports *reports : {&m_on, &m_off})
            QCOMPARE(reports->keys(), QStringList({QStringLiteral("frame"), QStringLiteral("top")}));
    }

    void builtins_data()
    {
        QTest::addColumn<bool>("withPolyfills");
        QTest::addColumn<bool>("without");
        // Newer than the engine: the polyfills add them, and without them the check fails as on a bare engine.
        for (const char *added : {"Array.prototype.at",
                                  "String.prototype.at",
                                  "TypedArray.prototype.at",
                                  "Object.hasOwn",
                                  "Array.prototype.findLast",
                                  "Array.prototype.findLastIndex",
                                  "structuredClone",
                                  "Array.prototype.toSorted",
                                  "Array.prototype.toReversed",
                                  "Array.prototype.toSpliced",
                                  "Array.prototype.with",
                                  "Object.groupBy",
                                  "Map.groupBy",
                                  "Error cause",
                                  "Promise.withResolvers",
                                  "Array.fromAsync",
                                  "Set methods",
                                  "String.prototype.isWellFormed",
                                  "Iterator helpers",
                                  "URL.canParse"})
            QTest::newRow(added) << true << false;
        // The engine's own: they keep working with the polyfills.
        for (const char *native :
             {"Promise.any", "String.prototype.replaceAll", "Intl.Segmenter", "private class fields"})
            QTest::newRow(native) << true << true;
        // New syntax cannot be added by a script: the README tells site authors to compile it away.
        QTest::newRow("class static blocks") << false << false;
    }

    void builtins()
    {
        QFETCH(bool, withPolyfills);
        QFETCH(bool, without);
        const QString check = QString::fromLatin1(QTest::currentDataTag());
        auto found = [](bool present) { return present ? QStringLiteral("present") : QStringLiteral("missing"); };
        for (const QString &frame : {QStringLiteral("top"), QStringLiteral("frame")}) {
            QVERIFY2(m_on.value(frame).contains(check), "the check page has no such check");
            const bool on = m_on.value(frame).value(check).toBool();
            const bool off = m_off.value(frame).value(check).toBool();
            QVERIFY2(on == withPolyfills, qPrintable(frame + QStringLiteral(", polyfills on: ") + found(on)));
            QVERIFY2(off == without, qPrintable(frame + QStringLiteral(", polyfills off: ") + found(off)));
        }
    }

private:
    Reports m_on;
    Reports m_off;
};

QTEST_GUILESS_MAIN(TestPolyfills)
#include "tst_polyfills.moc"
