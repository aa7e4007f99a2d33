#include "ui/main_window.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/codepage.h"
#include "ui/error_boundary.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), form_(this) {
    setWindowTitle(QStringLiteral("Ostrel Plumwire"));
    setObjectName(QStringLiteral("Form1"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* buttons = new QHBoxLayout();

    OptionsBtn = new QPushButton(QStringLiteral("&Options"), central);
    OptionsBtn->setObjectName(QStringLiteral("OptionsBtn"));
    ReplicateBtn = new QPushButton(QStringLiteral("&Replicate"), central);
    ReplicateBtn->setObjectName(QStringLiteral("ReplicateBtn"));
    StopBtn = new QPushButton(QStringLiteral("&Stop"), central);
    StopBtn->setObjectName(QStringLiteral("StopBtn"));
    StopBtn->setEnabled(false);
    AutoReplicateBtn = new QCheckBox(QStringLiteral("Auto Replicate"), central);
    AutoReplicateBtn->setObjectName(QStringLiteral("AutoReplicateBtn"));
    ProgressBar1 = new QProgressBar(central);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    buttons->addWidget(OptionsBtn);
    buttons->addWidget(ReplicateBtn);
    buttons->addWidget(StopBtn);
    buttons->addWidget(AutoReplicateBtn);
    buttons->addWidget(ProgressBar1, 1);
    layout->addLayout(buttons);

    PageControl1 = new QTabWidget(central);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    SimpleTerminal1 = new QPlainTextEdit(PageControl1);
    SimpleTerminal1->setObjectName(QStringLiteral("SimpleTerminal1"));
    SimpleTerminal1->setReadOnly(true);
    SimpleTerminal1->setLineWrapMode(QPlainTextEdit::NoWrap);
    SimpleTerminal1->setMaximumBlockCount(255);
    SimpleTerminal1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    PageControl1->addTab(SimpleTerminal1, QStringLiteral("Activity"));
    auto* cached = new QWidget(PageControl1);
    cached->setObjectName(QStringLiteral("CachedEntriesPage"));
    PageControl1->addTab(cached, QStringLiteral("Cached Entries"));
    auto* cycleLog = new QWidget(PageControl1);
    cycleLog->setObjectName(QStringLiteral("CycleLogPage"));
    PageControl1->addTab(cycleLog, QStringLiteral("Cycle Log"));
    layout->addWidget(PageControl1, 1);

    setCentralWidget(central);
    resize(900, 600);

    connect(StopBtn, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { form_.StopBtnClick(); }); });
    connect(AutoReplicateBtn, &QCheckBox::toggled, this,
            [this](bool checked) { RunGuarded(this, [this, checked] { form_.SetAutoReplicateChecked(checked); }); });
}

MainWindow::~MainWindow() = default;

void MainWindow::Start() {
    form_.FormCreate();
    ControlsChanged();
}

void MainWindow::ControlsChanged() {
    ReplicateBtn->setEnabled(form_.ReplicateBtnEnabled());
    StopBtn->setEnabled(form_.StopBtnEnabled());
    if (AutoReplicateBtn->isChecked() != form_.AutoReplicateChecked()) {
        const QSignalBlocker block(AutoReplicateBtn);
        AutoReplicateBtn->setChecked(form_.AutoReplicateChecked());
    }
    ProgressBar1->setValue(form_.ProgressPosition());
}

void MainWindow::WriteLogLine(const std::string& text) {
    SimpleTerminal1->appendPlainText(QString::fromStdString(pw::AnsiToUtf8(text)));
}

void MainWindow::ResetScreen() { SimpleTerminal1->clear(); }
