#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The file dialog of a locked run that allows uploads: the client's own dialog (never the system's, which on
// Windows is an Explorer view that can start programs), shut in one folder, in which nothing can be opened,
// renamed, deleted or made.
namespace upload {

// "Common/UploadDir", or the user's documents folder when it is empty; made when missing. Empty when it cannot
// be made.
QString folder();

// Asks for one file (or several with `multiple`) in `folder`, modal to `parent`; returns the chosen files that
// really are inside the folder. What was typed to get out of it is refused and logged.
QStringList chooseFiles(QWidget *parent, const QString &folder, bool multiple);

} // namespace upload
