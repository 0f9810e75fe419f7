#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

// Delivers standard input line by line to the main thread. A blocking read is the one way to read a pipe that
// works alike on Linux and Windows, so a detached thread does it; it may stay blocked until the process ends,
// and once this object is gone it delivers nothing more.
class StdinReader : public QObject
{
    Q_OBJECT

public:
    explicit StdinReader(QObject *parent = nullptr);
    ~StdinReader() override;

    void start();

signals:
    void line(QByteArray text);
    // End of input.
    void finished();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
