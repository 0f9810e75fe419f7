#pragma once

// Helpers for tests that drive the real web engine: a private home for the engine's profile and for downloads,
// captured log lines, and script calls that wait for their result.

#include <QApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

// Collects every message of the framework's message functions while it lives, and passes them on.
class LogCapture
{
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Messages of `type` in the order they came; with `containing`, only those that contain it.
    QStringList messages(QtMsgType type, const QString &containing = QString()) const
    {
        QMutexLocker locker(&m_lock);
        QStringList result;
        for (const auto &entry : m_entries) {
            if (entry.first == type && entry.second.contains(containing))
                result << entry.second;
        }
        return result;
    }
    void clear()
    {
        QMutexLocker locker(&m_lock);
        m_entries.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (LogCapture *self = s_current) {
            QMutexLocker locker(&self->m_lock);
            self->m_entries.append({type, message});
            if (self->m_previous)
                self->m_previous(type, context, message);
        }
    }

    inline static LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_lock;
    QList<QPair<QtMsgType, QString>> m_entries;
};

// Runs `script` in the page's main world and returns its result, or an invalid value after `ms`.
inline QVariant runJs(QWebEnginePage *page, const QString &script, int ms = 20000)
{
    struct Result
    {
        bool done = false;
        QVariant value;
    };
    auto result = std::make_shared<Result>();
    page->runJavaScript(script, [result](const QVariant &value) {
        result->value = value;
        result->done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!result->done && timer.elapsed() < ms)
        QTest::qWait(10);
    return result->value;
}

inline QVariant runJs(QWebEngineView *view, const QString &script, int ms = 20000)
{
    return runJs(view->page(), script, ms);
}

// True once `condition` (a script expression) is true in the page, within `ms`.
inline bool waitForJs(QWebEngineView *view, const QString &condition, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (runJs(view, QStringLiteral("!!(%1)").arg(condition), 5000).toBool())
            return true;
        QTest::qWait(50);
    }
    return false;
}

// main() for web engine tests: the engine's profile, cache and the user's desktop live in a temporary home that
// is removed afterwards, so a test neither reads nor leaves anything in the real one.
#define VALMORA_WEB_TEST_MAIN(TestObject)                                                                              \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        QTemporaryDir home;                                                                                            \
        qputenv("HOME", home.path().toLocal8Bit());                                                                    \
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());                          \
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());                       \
        qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());                            \
        /* The test machine has no camera or microphone; the engine's stand-ins let a page ask for them. */            \
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",                                                                          \
                qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --use-fake-device-for-media-stream");                        \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                                                    \
        int result = 0;                                                                                                \
        {                                                                                                              \
            QApplication app(argc, argv);                                                                              \
            TestObject tc;                                                                                             \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            result = QTest::qExec(&tc, argc, argv);                                                                    \
        }                                                                                                              \
        return result;                                                                                                 \
    }
