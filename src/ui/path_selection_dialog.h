#pragma once
// TSelPathDlg, the path selection dialog: a tree of the file system's folders,
// the selected path above it, "New Path" to create a folder below the
// selected one, OK and Cancel. Paths are the file system's bytes, as the
// settings keep them.

#include <QDialog>
#include <string>

class QFileSystemModel;
class QLabel;
class QModelIndex;
class QPushButton;
class QTreeView;

class PathSelectionDialog : public QDialog {
    Q_OBJECT
public:
    explicit PathSelectionDialog(QWidget* parent = nullptr);

    // Selects path in the tree ("\" read as "/"); a path that does not exist
    // selects nothing.
    void SetPath(const std::string& path);
    // The selected folder, or "" when none is selected.
    std::string GetPath() const;

private:
    void SelectionChanged();
    void NewPathClicked();
    void Select(const QString& path);
    QString SelectedPath() const;

    QFileSystemModel* model_;
    QTreeView* tree_;
    QLabel* pathLabel_;
    QPushButton* newPathBtn_;
    QPushButton* okBtn_;
};
