#pragma once
// The main window's widgets. The logic lives in TCaptureEngine and
// TMonitorPages (src/app); this class shows their states, paints the activity
// terminal, shows the look-back pages and forwards the operator's actions.

#include <QMainWindow>
#include <memory>

#include "app/capture_engine.h"
#include "app/monitor_pages.h"

class DataSetTableModel;
class ExitWaitDialog;
class OptionsDialog;
class QCheckBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QToolButton;
class TerminalWidget;

class MainWindow : public QMainWindow, public TCaptureHost {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Runs the start-up sequence; call once after construction.
    void Start();
    TCaptureEngine& Engine() { return engine_; }
    TMonitorPages& MonitorPages() { return pages_; }

    // The options dialog (made when first opened, after start-up has set the
    // settings file's name). "Done" hands its values to the running window.
    OptionsDialog* Options();

    // TCaptureHost
    void ControlsChanged() override;
    void WriteLogLine(const std::string& text) override;
    void ResetScreen() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* BuildActivityPage();
    QWidget* BuildCachePage();
    QWidget* BuildLogPage();
    // Keeps a grid's current row and its dataset's cursor together.
    void LinkGridToDataSet(QTableView* grid, DataSetTableModel* model);
    void PageControl1Change(int index);
    void UpdateNavigator();
    void OptionsBtnClick();
    // Shown while a close waits for the story in flight.
    ExitWaitDialog* ExitWait();

    TCaptureEngine engine_;
    TMonitorPages pages_{engine_};

    QPushButton* OptionsBtn;
    QPushButton* ReplicateBtn;
    QPushButton* StopBtn;
    QCheckBox* AutoReplicateBtn;
    QProgressBar* ProgressBar1;
    QTabWidget* PageControl1;
    TerminalWidget* SimpleTerminal1;
    QWidget* CachePage;
    QTableView* DBGrid1;
    QPlainTextEdit* Memo2;
    QWidget* LogPage;
    QWidget* DBNavigator1;
    QToolButton* NavFirst;
    QToolButton* NavPrior;
    QToolButton* NavNext;
    QToolButton* NavLast;
    QToolButton* NavRefresh;
    QTableView* DBGrid2;
    QPlainTextEdit* DBMemo1;
    DataSetTableModel* viewListModel_;
    DataSetTableModel* wireModel_;
    OptionsDialog* optionsDialog_ = nullptr;
    ExitWaitDialog* exitWait_ = nullptr;
};
