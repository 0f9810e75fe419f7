#include "support/PrivateBus.h"
#include "vlm/WebView/AssistiveTechnology.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QThread>
#include <QtTest>

#include <atomic>

// Whether the client opens the exam pages to an assistive technology: it asks the accessibility bus's status on
// the session bus, as the desktop's own programs do. A stand-in status service on a private bus answers.

namespace {

std::atomic<bool> g_isEnabled{false};
std::atomic<bool> g_screenReader{false};

class StatusAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ isEnabled)
    Q_PROPERTY(bool ScreenReaderEnabled READ screenReaderEnabled)

public:
    explicit StatusAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    bool isEnabled() const { return g_isEnabled; }
    bool screenReaderEnabled() const { return g_screenReader; }
};

} // namespace

class TestAssistive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!m_bus.address().isEmpty(), "dbus-daemon did not start");
        // Before the process first touches its session bus, which the framework connects once.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    }
    void cleanupTestCase()
    {
        m_thread.quit();
        m_thread.wait();
        delete m_status;
    }

    void noStatusServiceMeansNone() { QVERIFY(!webengine::assistiveTechnologyActive()); }

    void noSessionBusIsNotAsked()
    {
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QByteArray("/nonexistent"));
        QVERIFY(!webengine::assistiveTechnologyActive());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("XDG_RUNTIME_DIR", runtime);
    }

    void followsTheDesktopsStatus_data()
    {
        QTest::addColumn<bool>("isEnabled");
        QTest::addColumn<bool>("screenReader");
        QTest::addColumn<bool>("active");
        QTest::newRow("nothing on") << false << false << false;
        QTest::newRow("accessibility on") << true << false << true;
        QTest::newRow("a screen reader") << false << true << true;
        QTest::newRow("both") << true << true << true;
    }
    void followsTheDesktopsStatus()
    {
        QFETCH(bool, isEnabled);
        QFETCH(bool, screenReader);
        QFETCH(bool, active);
        startStatusService();
        g_isEnabled = isEnabled;
        g_screenReader = screenReader;
        QCOMPARE(webengine::assistiveTechnologyActive(), active);
    }

private:
    // The stand-in answers on a connection and a thread of its own: the client's call blocks this thread.
    void startStatusService()
    {
        if (m_status)
            return;
        m_thread.start();
        m_status = new QObject;
        new StatusAdaptor(m_status);
        m_status->moveToThread(&m_thread);
        QDBusConnection standIn = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("a11y-standin"));
        QVERIFY(standIn.isConnected());
        QVERIFY(standIn.registerObject(QStringLiteral("/org/a11y/bus"), m_status, QDBusConnection::ExportAdaptors));
        QVERIFY(standIn.registerService(QStringLiteral("org.a11y.Bus")));
    }

    PrivateBus m_bus;
    QThread m_thread;
    QObject *m_status = nullptr;
};

QTEST_GUILESS_MAIN(TestAssistive)
#include "tst_assistive.moc"
