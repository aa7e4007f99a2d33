/*
 * A folder picker: a tree over the whole file system lets the user choose one folder or create a
 * new one beneath the chosen one. SetPath takes a path and selects it in the tree, expanding its
 * parents, and GetPath returns the current selection in the file system's 8-bit encoding. After
 * each selection change, SelectionChanged updates the path label and enables OK and New Path only
 * while the selection is an existing folder.
 */
#include "ui/path_selection_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "platform/files.h"
#include "platform/paths.h"

PathSelectionDialog::PathSelectionDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SelPathDlg"));
    setWindowTitle(QStringLiteral("Select Path"));

    pathLabel_ = new QLabel(this);
    pathLabel_->setObjectName(QStringLiteral("PathLabel"));
    pathLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // The whole file system, from its root; folders only.
    model_ = new QFileSystemModel(this);
    // Only folders and drive roots are listed; "." and ".." entries are left out.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // An empty root path lists the file system from its top.
    model_->setRootPath(QString());
    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("FolderTree"));
    tree_->setModel(model_);
    // Keeps only the name column, hiding the model's other columns.
    for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
    tree_->header()->hide();
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSortingEnabled(true);
    tree_->sortByColumn(0, Qt::AscendingOrder);

    newPathBtn_ = new QPushButton(QStringLiteral("New Path"), this);
    newPathBtn_->setObjectName(QStringLiteral("NewPathBtn"));
    okBtn_ = new QPushButton(QStringLiteral("OK"), this);
    okBtn_->setObjectName(QStringLiteral("OkBtn"));
    okBtn_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(newPathBtn_);
    buttons->addStretch(1);
    buttons->addWidget(okBtn_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pathLabel_);
    layout->addWidget(tree_, 1);
    layout->addLayout(buttons);
    resize(420, 460);

    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { SelectionChanged(); });
    connect(newPathBtn_, &QPushButton::clicked, this, [this] { NewPathClicked(); });
    connect(okBtn_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // With nothing selected yet, the label is empty and both OK and New Path start disabled.
    SelectionChanged();
}

void PathSelectionDialog::SetPath(const std::string& path) {
    // Separators are made local, then the bytes are decoded with the file system's encoding.
    const QString local = QFile::decodeName(QByteArray::fromStdString(pw::ToLocalSeparators(path)));
    // An empty or non-folder path clears any earlier selection instead of keeping it, so OK stays
    // disabled.
    if (local.isEmpty() || !QFileInfo(local).isDir()) {
        tree_->setCurrentIndex(QModelIndex());
        SelectionChanged();
        return;
    }
    // The path is made absolute and cleaned so the model can find it, e.g. "/srv/wire/./in/"
    // becomes "/srv/wire/in".
    Select(QDir::cleanPath(QFileInfo(local).absoluteFilePath()));
}

// Returns an empty string when no folder is selected.
std::string PathSelectionDialog::GetPath() const { return QFile::encodeName(SelectedPath()).toStdString(); }

QString PathSelectionDialog::SelectedPath() const {
    const QModelIndex current = tree_->currentIndex();
    return current.isValid() ? model_->filePath(current) : QString();
}

void PathSelectionDialog::Select(const QString& path) {
    const QModelIndex index = model_->index(path);
    // A path the model gives no index for leaves the selection as it was.
    if (!index.isValid()) return;
    // Each ancestor is expanded so the selected row is visible.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) tree_->expand(parent);
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index);
    SelectionChanged();
}

void PathSelectionDialog::SelectionChanged() {
    const QString path = SelectedPath();
    pathLabel_->setText(path);
    // The selection is checked on disk, so a path that is not a folder disables both buttons.
    const bool folder = !path.isEmpty() && QFileInfo(path).isDir();
    okBtn_->setEnabled(folder);
    newPathBtn_->setEnabled(folder);
}

void PathSelectionDialog::NewPathClicked() {
    const QString base = SelectedPath();
    if (base.isEmpty()) return;
    bool confirmed = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Create Directory Path"),
                                               QStringLiteral("Enter Path Name"), QLineEdit::Normal, QString(),
                                               &confirmed);
    // A cancelled prompt or an empty name does nothing.
    if (!confirmed || name.isEmpty()) return;
    // The name is joined under the selected folder, e.g. base "/srv/wire" and name "in/" give
    // "/srv/wire/in".
    const QString created = QDir::cleanPath(base + QLatin1Char('/') + name);
    if (!pw::ForceDirectories(QFile::encodeName(created).toStdString())) {
        // On failure the selection stays on the base folder.
        QMessageBox::critical(this, windowTitle(), QStringLiteral("Unable to create new directory path!"),
                              QMessageBox::Ok);
        return;
    }
    // The new folder becomes the selection, ready for OK.
    Select(created);
}
