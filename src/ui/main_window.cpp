/*
 * Builds the main window's button row and three tabs and ties them to the capture engine and the
 * monitor pages. Operator actions run through RunGuarded into engine_ or pages_. The engine calls
 * back through the TCaptureHost overrides to repaint the buttons, progress bar and activity
 * terminal. Two DataSetTableModels show pages_'s datasets in grids, each kept level with its
 * dataset's cursor by LinkGridToDataSet. The log tab's navigator buttons are enabled from that
 * cursor's position. While a story is in flight, a close is refused and a wait dialog is shown;
 * the window closes itself once the engine reports idle.
 */
#include "ui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "platform/codepage.h"
#include "ui/dataset_table_model.h"
#include "settings/options_form_logic.h"
#include "ui/error_boundary.h"
#include "ui/exit_wait_dialog.h"
#include "ui/options_dialog.h"
#include "ui/terminal_widget.h"

namespace {

// Data text is kept in 1252 bytes (see MemoText); AnsiToUtf8 turns it into the UTF-8 that
// fromStdString reads.
QString FromAnsi(std::string_view text) { return QString::fromStdString(pw::AnsiToUtf8(text)); }

// A memo's text: 1252 lines shown as Unicode, one per line.
QString MemoText(const std::vector<std::string>& lines) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines) out.push_back(FromAnsi(line));
    return out.join(QLatin1Char('\n'));
}

// One row selected at a time and no editing, matching a dataset's single cursor, which
// LinkGridToDataSet keeps in step with the grid's current row.
QTableView* MakeGrid(QWidget* parent, const char* name, DataSetTableModel* model) {
    auto* grid = new QTableView(parent);
    grid->setObjectName(QString::fromLatin1(name));
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setWordWrap(false);
    // Rows are the font's line height plus 6 pixels, e.g. 16 becomes 22.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->verticalHeader()->setVisible(false);
    grid->horizontalHeader()->setHighlightSections(false);
    return grid;
}

// Read-only text pane that shows the selected record's body.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setReadOnly(true);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return memo;
}

// Column widths by field name, applied whenever the grid's columns are
// rebuilt; the operator may drag them wider.
void KeepColumnWidths(QTableView* grid, DataSetTableModel* model, std::vector<std::pair<std::string, int>> widths) {
    // widths is copied into the lambda, so it outlives the caller's list. A column takes a width
    // when its field's name matches an entry by AnsiSameText. Columns with no field or no entry
    // keep their current width. For example, a reset that yields "File Name" and "File Size" sets
    // 110 and 90.
    auto apply = [grid, model, widths] {
        for (int column = 0; column < model->columnCount(); ++column) {
            const pw::TField* field = model->columnField(column);
            for (const auto& [name, width] : widths) {
                if (field && pw::AnsiSameText(field->FieldName(), name)) grid->setColumnWidth(column, width);
            }
        }
    };
    // Applied only on modelReset, not at connect time; the grid is the context, so the connection
    // ends with the grid.
    QObject::connect(model, &QAbstractItemModel::modelReset, grid, apply);
}

}  // namespace

// engine_ gets the window as its TCaptureHost. pages_ is built from engine_ by its in-class
// initialiser, which runs after engine_ because it is declared later.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), engine_(this) {
    setWindowTitle(QStringLiteral("Ostrel Plumwire"));
    setObjectName(QStringLiteral("Form1"));
    // Errors raised inside the engine's own steps reach the same report as RunGuarded's.
    engine_.OnApplicationError = [this](std::exception_ptr error) { ReportApplicationError(this, error); };

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* buttons = new QHBoxLayout();

    OptionsBtn = new QPushButton(QStringLiteral("&Options"), central);
    OptionsBtn->setObjectName(QStringLiteral("OptionsBtn"));
    ReplicateBtn = new QPushButton(QStringLiteral("&Replicate"), central);
    ReplicateBtn->setObjectName(QStringLiteral("ReplicateBtn"));
    StopBtn = new QPushButton(QStringLiteral("&Stop"), central);
    StopBtn->setObjectName(QStringLiteral("StopBtn"));
    // Stop starts disabled; ControlsChanged sets it from the engine after Start.
    StopBtn->setEnabled(false);
    AutoReplicateBtn = new QCheckBox(QStringLiteral("Auto Replicate"), central);
    AutoReplicateBtn->setObjectName(QStringLiteral("AutoReplicateBtn"));
    ProgressBar1 = new QProgressBar(central);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    buttons->addWidget(OptionsBtn);
    buttons->addWidget(ReplicateBtn);
    buttons->addWidget(StopBtn);
    buttons->addWidget(AutoReplicateBtn);
    buttons->addWidget(ProgressBar1, 1);
    layout->addLayout(buttons);

    PageControl1 = new QTabWidget(central);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->addTab(BuildActivityPage(), QStringLiteral("Activity"));
    PageControl1->addTab(BuildCachePage(), QStringLiteral("Cached Entries"));
    PageControl1->addTab(BuildLogPage(), QStringLiteral("Cycle Log"));
    layout->addWidget(PageControl1, 1);

    setCentralWidget(central);
    resize(900, 600);

    // Each action runs inside RunGuarded, so an exception from the engine becomes a message box
    // instead of leaving the slot.
    connect(OptionsBtn, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { OptionsBtnClick(); }); });
    connect(ReplicateBtn, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { engine_.RunCycle(); }); });
    connect(StopBtn, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { engine_.RequestStop(); }); });
    connect(AutoReplicateBtn, &QCheckBox::toggled, this,
            [this](bool checked) { RunGuarded(this, [this, checked] { engine_.SetAutoCycle(checked); }); });
    // Connected after the three addTab calls. Adding the first tab changes the current index, and
    // connecting later keeps building the tabs from calling into pages_.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) { PageControl1Change(index); });
}

MainWindow::~MainWindow() {
    // The posting run ends (and its lists are saved) while the widgets it reports to still exist.
    engine_.ShutDown();
    // The grids let go of the datasets before those go with pages_.
    viewListModel_->setDataSet(nullptr);
    wireModel_->setDataSet(nullptr);
}

// The activity tab is a terminal that WriteLogLine fills. It draws no cursor, turns off its Want*
// key options and uses a fixed 255 by 132 screen without line wrap.
QWidget* MainWindow::BuildActivityPage() {
    auto* page = new QWidget(PageControl1);
    page->setObjectName(QStringLiteral("ActivityPage"));
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    SimpleTerminal1 = new TerminalWidget(page);
    SimpleTerminal1->setObjectName(QStringLiteral("SimpleTerminal1"));
    SimpleTerminal1->SetAutoSize(false);
    SimpleTerminal1->SetDisplayCursor(false);
    SimpleTerminal1->SetWantReturns(false);
    SimpleTerminal1->SetWantArrowKeys(false);
    SimpleTerminal1->SetWantTabs(false);
    SimpleTerminal1->Screen().SetLineWrap(false);
    // The tooltip's colours, in the terminal's own font.
    const QPalette tip = QToolTip::palette();
    // Low and high video share the tooltip text colour, so both kinds of output look alike.
    SimpleTerminal1->SetLowVideoFontColor(tip.color(QPalette::ToolTipText));
    SimpleTerminal1->SetHighVideoFontColor(tip.color(QPalette::ToolTipText));
    SimpleTerminal1->SetCursorColor(tip.color(QPalette::ToolTipText));
    SimpleTerminal1->SetColor(tip.color(QPalette::ToolTipBase));
    SimpleTerminal1->setFont(ActivityTerminalFont());
    SimpleTerminal1->Screen().SetRows(255);
    SimpleTerminal1->Screen().SetColumns(132);
    box->addWidget(SimpleTerminal1);
    return page;
}

QWidget* MainWindow::BuildCachePage() {
    CachePage = new QWidget(PageControl1);
    CachePage->setObjectName(QStringLiteral("CachePage"));
    auto* box = new QVBoxLayout(CachePage);
    box->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, CachePage);
    splitter->setObjectName(QStringLiteral("Splitter1"));

    // The model reads pages_'s view list; pages_ owns the dataset, and the destructor detaches the
    // model before pages_ goes.
    viewListModel_ = new DataSetTableModel(&pages_.ViewList(), this);
    viewListModel_->setColumns(
        {"File Name", "File Date", "File Size", "Post Attempts", "Posted Date", "XMLAudioLink"});
    for (const char* dateField : {"File Date", "Posted Date"}) {
        // Date fields hold day counts as double. Any other value, such as an empty field, is shown
        // as ViewListFileDateGetText(0).
        viewListModel_->setGetText(dateField, [](const pw::TFieldValue& value) {
            const double* days = std::get_if<double>(&value);
            return ViewListFileDateGetText(days ? *days : 0);
        });
    }
    DBGrid1 = MakeGrid(splitter, "DBGrid1", viewListModel_);
    KeepColumnWidths(DBGrid1, viewListModel_,
                     {{"File Name", 110}, {"File Date", 137}, {"File Size", 90}, {"Posted Date", 139},
                      {"XMLAudioLink", 100}});
    // Linking needs the grid's selectionModel, which exists only after MakeGrid's setModel.
    LinkGridToDataSet(DBGrid1, viewListModel_);
    Memo2 = MakeMemo(splitter, "Memo2");
    splitter->addWidget(DBGrid1);
    splitter->addWidget(Memo2);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({700, 300});  // room for the grid's six columns
    box->addWidget(splitter);

    // pages_ hands over the selected story's lines; the memo's text is replaced whole each time.
    pages_.OnShowStory = [this](const std::vector<std::string>& lines) { Memo2->setPlainText(MemoText(lines)); };
    return CachePage;
}

QWidget* MainWindow::BuildLogPage() {
    LogPage = new QWidget(PageControl1);
    LogPage->setObjectName(QStringLiteral("LogPage"));
    auto* box = new QVBoxLayout(LogPage);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    // A row of flat tool buttons that step the cycle log's cursor.
    DBNavigator1 = new QWidget(LogPage);
    DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
    auto* navigator = new QHBoxLayout(DBNavigator1);
    navigator->setContentsMargins(2, 2, 2, 2);
    navigator->setSpacing(0);
    // Each button is parented to DBNavigator1, added to its layout in call order and given a
    // standard style icon.
    auto navButton = [this, navigator](const char* name, QStyle::StandardPixmap icon, const char* hint) {
        auto* button = new QToolButton(DBNavigator1);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoRaise(true);  // flat
        button->setIcon(style()->standardIcon(icon));
        button->setToolTip(QString::fromLatin1(hint));
        navigator->addWidget(button);
        return button;
    };
    NavFirst = navButton("DBNavigator1First", QStyle::SP_MediaSkipBackward, "First record");
    NavPrior = navButton("DBNavigator1Prior", QStyle::SP_MediaSeekBackward, "Prior record");
    NavNext = navButton("DBNavigator1Next", QStyle::SP_MediaSeekForward, "Next record");
    NavLast = navButton("DBNavigator1Last", QStyle::SP_MediaSkipForward, "Last record");
    NavRefresh = navButton("DBNavigator1Refresh", QStyle::SP_BrowserReload, "Refresh data");
    navigator->addStretch(1);
    box->addWidget(DBNavigator1);

    // move is a plain function pointer, so only captureless lambdas fit. The move runs only while
    // the log dataset is active. UpdateNavigator runs outside RunGuarded, so the buttons are
    // refreshed even when a move throws.
    auto onClick = [this](QToolButton* button, void (*move)(TWireDataSet&)) {
        connect(button, &QToolButton::clicked, this, [this, move] {
            RunGuarded(this, [this, move] {
                if (pages_.WireDataSet1().Active()) move(pages_.WireDataSet1());
            });
            UpdateNavigator();
        });
    };
    onClick(NavFirst, [](TWireDataSet& log) { log.First(); });
    onClick(NavPrior, [](TWireDataSet& log) { log.Prior(); });
    onClick(NavNext, [](TWireDataSet& log) { log.Next(); });
    onClick(NavLast, [](TWireDataSet& log) { log.Last(); });
    onClick(NavRefresh, [](TWireDataSet& log) { log.Refresh(); });

    auto* splitter = new QSplitter(Qt::Horizontal, LogPage);
    splitter->setObjectName(QStringLiteral("Splitter2"));
    // The second model reads pages_'s wire dataset for the cycle log.
    wireModel_ = new DataSetTableModel(&pages_.WireDataSet1(), this);
    wireModel_->setColumns({"KeyWords", "Date", "Time"});
    DBGrid2 = MakeGrid(splitter, "DBGrid2", wireModel_);
    KeepColumnWidths(DBGrid2, wireModel_, {{"KeyWords", 169}, {"Date", 75}, {"Time", 83}});
    LinkGridToDataSet(DBGrid2, wireModel_);
    DBMemo1 = MakeMemo(splitter, "DBMemo1");
    splitter->addWidget(DBGrid2);
    splitter->addWidget(DBMemo1);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({400, 600});
    box->addWidget(splitter, 1);

    // CR LF line ends become the single "\n" that setPlainText breaks lines on.
    pages_.OnShowLogBody = [this](const std::string& body) {
        QString text = FromAnsi(body);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        DBMemo1->setPlainText(text);
    };
    // Cursor moves and resets both change what First, Prior, Next and Last may do.
    connect(wireModel_, &DataSetTableModel::currentRowChanged, this, [this] { UpdateNavigator(); });
    connect(wireModel_, &QAbstractItemModel::modelReset, this, [this] { UpdateNavigator(); });
    // Sets the buttons from the dataset as it stands while the tab is built.
    UpdateNavigator();
    return LogPage;
}

// Works both ways: the dataset's cursor selects the grid's row, and the operator's row moves the
// cursor. The equality checks in each direction stop the second from re-running the first.
void MainWindow::LinkGridToDataSet(QTableView* grid, DataSetTableModel* model) {
    // The dataset's cursor moved: select its row.
    auto selectCurrent = [grid, model] {
        const int row = model->currentRow();
        // Row -1 means the dataset has no current record: nothing is selected.
        if (row < 0) {
            grid->selectionModel()->clear();
            return;
        }
        // The operator has already picked this row; it is not reselected or scrolled to again.
        if (grid->currentIndex().row() == row) return;
        grid->selectionModel()->setCurrentIndex(model->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        grid->scrollTo(model->index(row, 0));
    };
    connect(model, &DataSetTableModel::currentRowChanged, grid, selectCurrent);
    connect(model, &QAbstractItemModel::modelReset, grid, selectCurrent);
    // The operator picked a row: move the dataset's cursor there.
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, model](const QModelIndex& current) {
                // An invalid index comes from the clear above and must not move the cursor; a row
                // equal to the cursor comes from selectCurrent.
                if (current.isValid() && current.row() != model->currentRow()) {
                    // current is taken by reference, which holds because RunGuarded calls the step
                    // before returning.
                    RunGuarded(this, [model, &current] { model->setCurrentRow(current.row()); });
                }
            });
}

// Example: with 5 records and RecNo 5, atLast is true, so Next and Last are off; with RecNo 1,
// First and Prior are off. An inactive or empty log turns all four off, and Refresh stays on
// whenever the dataset is active.
void MainWindow::UpdateNavigator() {
    const TWireDataSet& log = pages_.WireDataSet1();
    // By position, so that Next is already off on the last entry.
    const bool open = log.Active() && !log.IsEmpty();
    const int recNo = open ? log.RecNo() : 0;
    const bool atFirst = !open || log.Bof() || recNo <= 1;
    const bool atLast = !open || log.Eof() || recNo >= log.RecordCount();
    NavFirst->setEnabled(!atFirst);
    NavPrior->setEnabled(!atFirst);
    NavNext->setEnabled(!atLast);
    NavLast->setEnabled(!atLast);
    NavRefresh->setEnabled(log.Active());
}

void MainWindow::PageControl1Change(int index) {
    QWidget* page = PageControl1->widget(index);
    // Any page other than the log and cache pages counts as Activity.
    const TMonitorPage which = page == LogPage     ? TMonitorPage::CycleLog
                               : page == CachePage ? TMonitorPage::CachedEntries
                                                   : TMonitorPage::Activity;
    RunGuarded(this, [this, which] { pages_.PageControl1Change(which); });
    // Run after the change, which may open or move the log dataset, and outside RunGuarded so it
    // runs even when that throws.
    UpdateNavigator();
}

// Made on first use; both file names are copied in at that moment, so later changes to the
// engine's names do not reach the dialog. The {} leaves its child dialogs to be made on demand.
OptionsDialog* MainWindow::Options() {
    if (optionsDialog_ == nullptr) {
        optionsDialog_ = new OptionsDialog(
            engine_.SettingsFileName, engine_.CodeMapFileName,
            [this](const TQrKeyValueSections& written) {
                // The running store takes over what the dialog wrote, then applies it.
                options::CopySection(written, engine_.Settings());
                // Settings are applied only after CopySection has put the written keys into the
                // engine's store.
                engine_.ApplySettings();
            },
            {}, this);
    }
    return optionsDialog_;
}

// LoadFromSettings must come before exec. It sets the flag that makes showEvent's reading of the
// file keep the engine's values in the controls.
void MainWindow::OptionsBtnClick() {
    // The dialog opens with the settings the program runs on.
    Options()->LoadFromSettings(engine_.Settings());
    Options()->exec();
}

// ControlsChanged follows so that the buttons match whatever state StartUp left the engine in.
void MainWindow::Start() {
    engine_.StartUp();
    ControlsChanged();
}

// If StopForExit throws, now stays true: the error is reported and the close goes ahead. An
// ignored event keeps the window open. When the engine goes idle, the wait dialog's handler calls
// close() again and this check passes.
void MainWindow::closeEvent(QCloseEvent* event) {
    // A story in flight is finished (or given up) without blocking the
    // window; the window closes when the engine is idle again.
    bool now = true;
    RunGuarded(this, [this, &now] { now = engine_.StopForExit(); });
    if (!now) {
        event->ignore();
        ExitWait()->ShowFor(engine_.StoryInFlight());
        return;
    }
    RunGuarded(this, [this] { engine_.ShutDown(); });
    QMainWindow::closeEvent(event);
}

// The dialog and its connections are made once. BecameIdle closes the window only while the dialog
// is visible, so an idle engine at any other time leaves it open.
ExitWaitDialog* MainWindow::ExitWait() {
    if (exitWait_ == nullptr) {
        exitWait_ = new ExitWaitDialog(this);
        connect(exitWait_, &ExitWaitDialog::CancelRequested, this,
                [this] { RunGuarded(this, [this] { engine_.CancelStoryInFlight(); }); });
        // Closed from the event loop, not from inside the engine's step that went idle.
        connect(&engine_, &TCaptureEngine::BecameIdle, this, [this] {
            // singleShot(0) runs close() from the event loop once the engine's step has returned.
            if (exitWait_->isVisible()) QTimer::singleShot(0, this, [this] { close(); });
        });
    }
    return exitWait_;
}

// Called by the engine whenever its state changes; each control is set from the engine, not from
// its own last value.
void MainWindow::ControlsChanged() {
    ReplicateBtn->setEnabled(engine_.CanRunCycle());
    StopBtn->setEnabled(engine_.CanStop());
    if (AutoReplicateBtn->isChecked() != engine_.AutoCycleOn()) {
        // The blocker stops setChecked from emitting toggled, which would call SetAutoCycle back
        // with the state the engine already has.
        const QSignalBlocker block(AutoReplicateBtn);
        AutoReplicateBtn->setChecked(engine_.AutoCycleOn());
    }
    // QProgressBar ignores a value outside its 0 to 100 range and keeps the last one.
    ProgressBar1->setValue(engine_.ProgressPosition());
}

// Each line is followed by CR LF, so the next write starts at the beginning of a new row.
void MainWindow::WriteLogLine(const std::string& text) {
    SimpleTerminal1->WriteText(text);
    SimpleTerminal1->WriteText("\r\n");
}

void MainWindow::ResetScreen() { SimpleTerminal1->ResetScreen(); }
