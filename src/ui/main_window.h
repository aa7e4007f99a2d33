#pragma once
// The main window's widgets. The logic lives in TForm1 (src/app); this class
// shows its states and forwards the operator's clicks.

#include <QMainWindow>

#include "app/form1.h"

class QCheckBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

class MainWindow : public QMainWindow, public TForm1View {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Runs the start-up sequence; call once after construction.
    void Start();
    TForm1& Form() { return form_; }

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
    TForm1 form_;
};
