#include "vlm/WebPolicy/PagePolicy.h"

#include <QtTest>

class TestPagePolicy : public QObject
{
    Q_OBJECT

private slots:
    void examOrigins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("mainPage");
        QTest::addColumn<QString>("mainDomain");
        QTest::addColumn<bool>("exam");

        const QString page = QStringLiteral("https://exam.valmora.example/cexam");
        const QString domain = QStringLiteral("exam.valmora.example");
        QTest::newRow("main page's origin")
            << QStringLiteral("https://exam.valmora.example/") << page << domain << true;
        QTest::newRow("main page on another host")
            << QStringLiteral("http://127.0.0.1:8080/") << QStringLiteral("http://127.0.0.1:8080/exam.html") << domain
            << true;
        QTest::newRow("main page's host, other port")
            << QStringLiteral("http://127.0.0.1:8081/") << QStringLiteral("http://127.0.0.1:8080/exam.html") << domain
            << false;
        QTest::newRow("main page's host, other scheme")
            << QStringLiteral("http://127.0.0.1:443/") << QStringLiteral("https://127.0.0.1/exam.html") << domain
            << false;
        QTest::newRow("default port written out")
            << QStringLiteral("https://10.1.1.1:443/") << QStringLiteral("https://10.1.1.1/x") << domain << true;
        QTest::newRow("the domain itself over http")
            << QStringLiteral("http://exam.valmora.example:8000/") << page << domain << true;
        QTest::newRow("host under the domain")
            << QStringLiteral("https://cdn.exam.valmora.example/") << page << domain << true;
        QTest::newRow("domain in capitals") << QStringLiteral("https://Media.EXAM.valmora.example/") << page
                                            << QStringLiteral("Exam.Valmora.Example") << true;
        QTest::newRow("domain with a leading dot") << QStringLiteral("https://a.exam.valmora.example/") << page
                                                   << QStringLiteral(".exam.valmora.example") << true;
        QTest::newRow("look-alike prefix")
            << QStringLiteral("https://evilexam.valmora.example/") << page << domain << false;
        QTest::newRow("domain as a prefix of another")
            << QStringLiteral("https://exam.valmora.example.attacker.test/") << page << domain << false;
        QTest::newRow("parent of the domain") << QStringLiteral("https://valmora.example/") << page << domain << false;
        QTest::newRow("another site") << QStringLiteral("https://attacker.test/") << page << domain << false;
        QTest::newRow("local file page") << QStringLiteral("file:///opt/valmora/html/index.html") << page << domain
                                         << true;
        QTest::newRow("data page") << QStringLiteral("data:text/html,hi") << page << domain << false;
        QTest::newRow("empty origin") << QStringLiteral("") << page << domain << false;
        QTest::newRow("no main domain") << QStringLiteral("https://attacker.test/") << page << QString() << false;
        QTest::newRow("no main page, domain still counts")
            << QStringLiteral("https://exam.valmora.example/") << QString() << domain << true;
    }
    void examOrigins()
    {
        QFETCH(QString, origin);
        QFETCH(QString, mainPage);
        QFETCH(QString, mainDomain);
        QFETCH(bool, exam);
        QCOMPARE(util::isExamOrigin(QUrl(origin), QUrl(mainPage), mainDomain), exam);
    }
};

QTEST_APPLESS_MAIN(TestPagePolicy)
#include "tst_pagepolicy.moc"
