#pragma once

#include <QString>
#include <QUrl>

// Decisions about what a web site may do inside the client, kept free of the web engine so they can be checked
// on their own.
namespace util {

// True for the exam site: the origin of the main page, hosts equal to or under `mainDomain`, and local files.
// Only these get the camera, the microphone, the screen and the other features a page can ask for.
bool isExamOrigin(const QUrl &origin, const QUrl &mainPage, const QString &mainDomain);

} // namespace util
