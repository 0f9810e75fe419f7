#include "vlm/WebView/UploadDialog.h"

#include "vlm/Config/CAppConfig.h"
#include "vlm/WebPolicy/PagePolicy.h"

#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>

namespace upload {

QString folder()
{
    QString dir = CAppConfig::instance()->getString(QStringLiteral("Common/UploadDir"), QString()).trimmed();
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        qWarning().noquote() << "Upload folder not usable:" << dir;
        return QString();
    }
    return QFileInfo(dir).canonicalFilePath();
}

QStringList chooseFiles(QWidget *parent, const QString &folder, bool multiple)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return QStringList();
    QFileDialog dialog(parent, QStringLiteral("选择要上传的文件"), root);
    dialog.setObjectName(QStringLiteral("uploadDialog"));
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("位置："));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件名："));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("文件类型："));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("上传"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    dialog.setSidebarUrls({QUrl::fromLocalFile(root)});
    dialog.setHistory(QStringList());
    // No way up or sideways: the buttons and the folder list would lead out of the folder.
    for (const char *name : {"backButton", "forwardButton", "toParentButton", "newFolderButton"}) {
        if (auto *button = dialog.findChild<QToolButton *>(QLatin1String(name)))
            button->hide();
    }
    if (auto *lookIn = dialog.findChild<QComboBox *>(QStringLiteral("lookInCombo")))
        lookIn->setEnabled(false);
    // Whatever moves the view (a folder path typed into the name field, a double click on a link) is taken back.
    if (auto *model = dialog.findChild<QFileSystemModel *>()) {
        QObject::connect(
            model, &QFileSystemModel::rootPathChanged, &dialog,
            [&dialog, root](const QString &dir) {
                if (!util::isSameOrInsideFolder(dir, root)) {
                    qInfo().noquote() << "Upload dialog kept in its folder, not" << dir;
                    dialog.setDirectory(root);
                }
            },
            Qt::QueuedConnection);
    }
    if (dialog.exec() != QDialog::Accepted)
        return QStringList();
    // A path typed into the name field is taken as it stands: what is not inside the folder goes no further.
    const QStringList chosen = dialog.selectedFiles();
    const QStringList inside = util::filesInsideFolder(chosen, root);
    if (inside.size() != chosen.size())
        qInfo() << "Upload refused for" << chosen.size() - inside.size() << "file(s) outside the upload folder";
    qInfo() << "Upload of" << inside.size() << "file(s) from the upload folder";
    return inside;
}

} // namespace upload
