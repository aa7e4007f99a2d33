#pragma once
// The main window's widgets. The logic lives in TCaptureWindow (src/app); this class
// shows its states and forwards the operator's clicks.

#include <QMainWindow>

#include "app/capture_window.h"

class QCheckBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

class MainWindow : public QMainWindow, public TCaptureView {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Runs the start-up sequence; call once after construction.
    void Start();
    TCaptureWindow& Form() { return form_; }

    void ControlsChanged() override;
    void WriteLogLine(const std::string& text) override;
    void ResetScreen() override;

private:
    QPushButton* OptionsBtn;
    QPushButton* ReplicateBtn;
    QPushButton* StopBtn;
    QCheckBox* AutoReplicateBtn;
    QProgressBar* ProgressBar1;
    QTabWidget* PageControl1;
    QPlainTextEdit* SimpleTerminal1;
    TCaptureWindow form_;
};
