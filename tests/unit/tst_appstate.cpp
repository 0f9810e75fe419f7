/*
 * Checks the application's two singletons. AppState starts with every page, address and flag empty
 * or false. A signal emitted on the AppEvent hub from a worker thread reaches a receiver in the
 * main thread and runs there. A separate probe program shows the hub is null once the application
 * has exited.
 */
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"

#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QtTest>

class TestAppState : public QObject
{
    Q_OBJECT

private slots:
    void stateStartsEmpty()
    {
        const AppState *s = AppState::instance();
        QVERIFY(s == AppState::instance());
        QVERIFY(s->mainPage.isEmpty() && s->localPage.isEmpty() && s->ip.isEmpty() && s->mac.isEmpty());
        QVERIFY(!s->hook && !s->devView && !s->emergency && !s->emerLock);
    }

    // The invigilator thread emits on the hub; receivers in the main thread get a copy there.
    void workerSignalsArriveOnTheMainThread()
    {
        AppEvent *hub = AppEvent::instance();
        QVERIFY(hub && hub == AppEvent::instance());
        QThread *receivedOn = nullptr;
        QJsonArray received;
        QObject receiver;
        // The receiver lives in the main thread, so the auto connection queues the call. The
        // lambda runs only when the main thread's event loop turns, which QTRY_VERIFY below does
        // while it waits.
        connect(hub, &AppEvent::neipcsUpdated, &receiver, [&](QJsonArray list) {
            receivedOn = QThread::currentThread();
            received = list;
        });
        std::unique_ptr<QThread> worker(QThread::create([hub] {
            emit hub->neipcsUpdated(QJsonArray{QJsonObject{{QStringLiteral("ip"), QStringLiteral("10.213.0.2")}}});
        }));
        worker->start();
        QVERIFY(worker->wait(5000));
        QTRY_VERIFY(receivedOn != nullptr);
        QCOMPARE(receivedOn, QThread::currentThread());
        QCOMPARE(received.at(0).toObject().value(QStringLiteral("ip")).toString(), QStringLiteral("10.213.0.2"));
    }

    void hubIsNullAfterExit()
    {
        QProcess probe;
        probe.start(QStringLiteral(APP_PROBE), QStringList());
        QVERIFY(probe.waitForFinished(10000));
        // The probe prints one line while the application runs and a second after exit, and the
        // exact bytes must match.
        QCOMPARE(probe.readAllStandardOutput(), QByteArray("alive\nnull after exit\n"));
    }
};

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
