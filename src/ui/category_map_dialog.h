#pragma once
// TCategoryMapDlg, the category and priority map dialog: a grid of the wire
// store's codes and their patterns, a test of what a text maps to, and
// Refresh, which fetches the station's code lists from the wire store on a
// thread of its own while the window stays usable. The rules live in
// wire/code_map_editor.h.

#include <QDialog>
#include <QString>
#include <deque>
#include <string>

#include "wire/code_map_editor.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTableWidgetItem;

class CategoryMapDialog : public QDialog {
    Q_OBJECT
public:
    explicit CategoryMapDialog(QWidget* parent = nullptr);
    ~CategoryMapDialog() override;

    // The two inputs the opener sets before showing the dialog: the wire store
    // to ask and the map file to edit.
    void SetInputs(const TWireCaptureSettings& settings, const std::string& mapFileName);

    TCodeMapEditor& Editor() { return editor_; }

    // "Done": saves both maps; a failure is shown and the dialog stays open.
    void accept() override;
    // Every way of closing: a refresh still running is stopped and never reports.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FillGrid();
    void SizeColumns();
    void EnsureColumns(int columns);
    void ShowRow(int row, const TCodeMapEditor::TRow& content);
    void CellChanged(QTableWidgetItem* item);
    void ModeChanged();
    void TestClicked();
    void RefreshClicked();
    void RefreshDone(const TCodeMapEditor::TRefreshOutcome& outcome);
    // Shows a message once the current event has been handled (never from
    // inside the grid's commit of an edit or a thread's completion).
    void ShowMessageLater(bool error, const std::string& text, const std::string& detail = {});
    void ShowPendingMessages();

    TCodeMapEditor editor_;
    bool filling_ = false;
    bool resized_ = false;

    struct PendingMessage {
        bool error;
        QString text;
    };
    std::deque<PendingMessage> messages_;  // shown one after another, in order
    bool messagesQueued_ = false;
    bool showingMessages_ = false;

    QRadioButton* SelCategoryMode;
    QRadioButton* SelPriorityMode;
    QPushButton* RefreshBtn;
    QTableWidget* MapGrid;
    QLineEdit* TestMapEdit;
    QPushButton* TestBtn;
    QLabel* MapsToCode;
    QPushButton* DoneBtn;
    QPushButton* CancelBtn;
    QLabel* StatusPanel;
};
