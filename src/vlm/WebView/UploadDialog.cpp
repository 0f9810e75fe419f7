#include "vlm/WebView/UploadDialog.h"

#include "vlm/Config/CAppConfig.h"
#include "vlm/WebPolicy/PagePolicy.h"

#include <QComboBox>
#include <QCompleter>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>

namespace upload {

namespace {

QString withSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// What the dialog's lists may hold: the upload folder and what is inside it, once links are resolved, and the
// folders above it, which the views pass through to reach it, without anything beside them.
class InsideFolderModel : public QSortFilterProxyModel
{
public:
    InsideFolderModel(const QString &root, QObject *parent) : QSortFilterProxyModel(parent), m_root(root) {}

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
        if (!files)
            return false;
        const QString path = files->filePath(files->index(row, 0, parent));
        if (withSlash(m_root).startsWith(withSlash(path)))
            return true;
        // Only what is written under the folder can be in it; that a link there points elsewhere is known once it
        // is resolved. The folders above can be large, and need no look at the disk.
        return withSlash(path).startsWith(withSlash(m_root)) && util::isSameOrInsideFolder(path, m_root);
    }

private:
    QString m_root;
};

// Completes names inside the upload folder only. What the candidate types is taken as a path under the folder;
// a path that starts anywhere else (the root, "~", a drive) or climbs ("..") is matched against nothing, so the
// list never shows what lies beside the folder.
class InsideFolderCompleter : public QCompleter
{
public:
    InsideFolderCompleter(const QString &root, QAbstractItemModel *model, QObject *parent)
        : QCompleter(model, parent), m_root(root)
    {
        // The file system model's top item is the root folder itself, "/", then one item per folder.
        m_rootParts = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        m_rootParts.prepend(QStringLiteral("/"));
    }

    QStringList splitPath(const QString &path) const override
    {
        static const QStringList nothing{QStringLiteral("\n")};
        if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('~')) ||
            path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':')))
            return nothing;
        const QStringList parts = path.split(QLatin1Char('/'));
        for (const QString &part : parts) {
            if (part == QLatin1String("..") || part == QLatin1String("."))
                return nothing;
        }
        return m_rootParts + parts;
    }

    QString pathFromIndex(const QModelIndex &index) const override
    {
        auto *proxy = qobject_cast<QSortFilterProxyModel *>(model());
        auto *files = proxy ? qobject_cast<QFileSystemModel *>(proxy->sourceModel()) : nullptr;
        if (!files)
            return QString();
        return QDir(m_root).relativeFilePath(files->filePath(proxy->mapToSource(index)));
    }

private:
    QString m_root;
    QStringList m_rootParts;
};

// The dialog of the upload folder: a typed path that leads out of the folder, to a file or to a folder, is
// refused there and then, so the dialog never shows another folder, not even for a moment.
class FolderDialog : public QFileDialog
{
public:
    FolderDialog(QWidget *parent, const QString &root)
        : QFileDialog(parent, QStringLiteral("选择要上传的文件"), root), m_root(root)
    {}

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        for (const QString &file : chosen) {
            if (!util::isSameOrInsideFolder(file, m_root)) {
                qInfo() << "Upload dialog kept in its folder: a path outside it was typed";
                if (auto *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->clear();
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    QString m_root;
};

} // namespace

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
    FolderDialog dialog(parent, root);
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
    // The views and the name field's completer see the file system through this: nothing beside the folder.
    auto *visible = new InsideFolderModel(root, &dialog);
    dialog.setProxyModel(visible);
    if (auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
        auto *completer = new InsideFolderCompleter(root, visible, name);
        completer->setObjectName(QStringLiteral("uploadCompleter"));
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        name->setCompleter(completer);
    }
    // No way up or sideways: the buttons and the folder list would lead out of the folder.
    for (const char *name : {"backButton", "forwardButton", "toParentButton", "newFolderButton"}) {
        if (auto *button = dialog.findChild<QToolButton *>(QLatin1String(name)))
            button->hide();
    }
    if (auto *lookIn = dialog.findChild<QComboBox *>(QStringLiteral("lookInCombo")))
        lookIn->setEnabled(false);
    // Whatever else moves the view (a double click on a link) is taken back.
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
    // The last word: only regular files inside the folder, once links are resolved, go to the page.
    const QStringList chosen = dialog.selectedFiles();
    const QStringList inside = util::filesInsideFolder(chosen, root);
    if (inside.size() != chosen.size())
        qInfo() << "Upload refused for" << chosen.size() - inside.size() << "file(s) outside the upload folder";
    qInfo() << "Upload of" << inside.size() << "file(s) from the upload folder";
    return inside;
}

} // namespace upload
