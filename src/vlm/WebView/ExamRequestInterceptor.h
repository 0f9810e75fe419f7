#pragma once

#include <QByteArray>
#include <QString>
#include <QWebEngineUrlRequestInterceptor>

// Gives every request of a locked client to the exam site (the main page's origin and hosts under
// "Common/MainDomain"; not the merely allowed hosts, not local files) the header "X-Valmora-Request-Hash" with
// util::requestHash of its URL and the exam key, and the same value under one more header when the deployment
// names one. The exam server checks it and so refuses ordinary browsers and unlocked runs.
class ExamRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    static constexpr char kHeader[] = "X-Valmora-Request-Hash";

    ExamRequestInterceptor(QString key, QByteArray extraHeader, QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    QString m_key;
    QByteArray m_extraHeader;
};
