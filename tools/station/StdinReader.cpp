/*
 * Reads standard input on a detached thread and posts each line, then one end notice, to the
 * reader's own thread; a block shared by the object and the thread says whether the object still
 * exists.
 */
#include "station/StdinReader.h"

#include <iostream>
#include <mutex>
#include <string>
#include <thread>

// Lives as long as either the reader or the thread holds a pointer to it.
struct StdinReader::Shared
{
    std::mutex mutex;
    StdinReader *target = nullptr;
};

StdinReader::StdinReader(QObject *parent) : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->target = this;
}

// The lock waits out any post in progress, so no new post can start after destruction.
StdinReader::~StdinReader()
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->target = nullptr;
}

void StdinReader::start()
{
    std::thread([shared = m_shared] {
        std::string text;
        while (std::getline(std::cin, text)) {
            const QByteArray bytes = QByteArray::fromStdString(text);
            const std::lock_guard<std::mutex> lock(shared->mutex);
            // Posted while the target is known to be alive; a call still queued when it is destroyed is dropped.
            if (StdinReader *target = shared->target)
                QMetaObject::invokeMethod(
                    target, [target, bytes] { emit target->line(bytes); }, Qt::QueuedConnection);
        }
        // Reached at end of input or on a read failure, so finished is posted at most once.
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (StdinReader *target = shared->target)
            QMetaObject::invokeMethod(
                target, [target] { emit target->finished(); }, Qt::QueuedConnection);
    }).detach();
}
