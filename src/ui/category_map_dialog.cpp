/*
 * Shows a TCodeMapEditor's rows in a table, with column 0 holding each code and the columns after
 * it holding its patterns; the editor owns the map data. Showing the dialog loads and fills the
 * grid. Each committed cell edit goes to the editor, after which the row is redrawn from what the
 * map holds. filling_ keeps the itemChanged signals raised while cells are written out of that
 * path. Refresh completions return through a main-thread dispatcher, and message boxes wait in a
 * queue until the current event is done.
 */
#include "ui/category_map_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/ansi_text.h"

namespace {

// The grid at design time: the code column and 16 pattern columns.
constexpr int kDesignColumns = 17;
// Pixel floors used by SizeColumns for the code column and for each pattern column.
constexpr int kMinFirstColumn = 110;
constexpr int kMinPatternColumn = 50;

// Runs a worker thread's completion on the main thread, through the event loop.
TWireClientThread::TDispatcher MainThreadDispatcher() {
    // Queues each completion on the application object, so it runs on that object's thread once
    // the event loop takes it, not on the worker.
    return [](std::function<void()> call) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;  // dropped: the client then frees itself
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
    };
}

}  // namespace

CategoryMapDialog::CategoryMapDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CategoryMapDlg"));
    setWindowTitle(QStringLiteral("Category and Priority Maps"));
    setMinimumSize(300, 200);

    SelCategoryMode = new QRadioButton(QStringLiteral("&Categories"), this);
    SelCategoryMode->setObjectName(QStringLiteral("SelCategoryMode"));
    SelCategoryMode->setChecked(true);
    SelPriorityMode = new QRadioButton(QStringLiteral("&Priorities"), this);
    SelPriorityMode->setObjectName(QStringLiteral("SelPriorityMode"));
    RefreshBtn = new QPushButton(QStringLiteral("&Refresh"), this);
    RefreshBtn->setObjectName(QStringLiteral("RefreshBtn"));
    RefreshBtn->setToolTip(QStringLiteral("Fetch the codes the wire store knows; the patterns are kept"));

    // Starts with one row and the design's column count; FillGrid sets both from the map, adding
    // columns but never removing them.
    MapGrid = new QTableWidget(1, kDesignColumns, this);
    MapGrid->setObjectName(QStringLiteral("MapGrid"));
    MapGrid->verticalHeader()->hide();
    MapGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    MapGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    MapGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);

    TestMapEdit = new QLineEdit(this);
    TestMapEdit->setObjectName(QStringLiteral("TestMapEdit"));
    TestMapEdit->setToolTip(QStringLiteral("A category or priority text of the agency"));
    TestBtn = new QPushButton(QStringLiteral("&Test"), this);
    TestBtn->setObjectName(QStringLiteral("TestBtn"));
    auto* mapsTo = new QLabel(QStringLiteral("Maps To"), this);
    mapsTo->setObjectName(QStringLiteral("MapsToLabel"));
    MapsToCode = new QLabel(this);
    MapsToCode->setObjectName(QStringLiteral("MapsToCode"));
    MapsToCode->setMinimumWidth(24);
    QFont bold = MapsToCode->font();
    bold.setBold(true);
    MapsToCode->setFont(bold);
    DoneBtn = new QPushButton(QStringLiteral("Done"), this);
    DoneBtn->setObjectName(QStringLiteral("DoneBtn"));
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    StatusPanel = new QLabel(this);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusPanel->setFrameShape(QFrame::StyledPanel);
    StatusPanel->setFrameShadow(QFrame::Sunken);

    auto* top = new QHBoxLayout;
    top->addWidget(SelCategoryMode);
    top->addWidget(SelPriorityMode);
    top->addStretch(1);
    top->addWidget(RefreshBtn);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(TestMapEdit);
    bottom->addWidget(TestBtn);
    bottom->addWidget(mapsTo);
    bottom->addWidget(MapsToCode);
    bottom->addStretch(1);
    bottom->addWidget(DoneBtn);
    bottom->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(MapGrid, 1);
    layout->addLayout(bottom);
    layout->addWidget(StatusPanel);
    resize(760, 420);

    // Only Categories is watched: the two buttons are auto-exclusive siblings, so each change of
    // mode toggles it once, and ModeChanged reads its checked state.
    connect(SelCategoryMode, &QRadioButton::toggled, this, [this] { ModeChanged(); });
    connect(MapGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { CellChanged(item); });
    connect(TestBtn, &QPushButton::clicked, this, [this] { TestClicked(); });
    connect(RefreshBtn, &QPushButton::clicked, this, [this] { RefreshClicked(); });
    connect(DoneBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

CategoryMapDialog::~CategoryMapDialog() {
    // Hiding the window below (QDialog's destructor) would commit an open cell
    // editor into a dialog that is already gone.
    MapGrid->disconnect(this);
    editor_.CancelRefresh();
}

void CategoryMapDialog::SetInputs(const TWireCaptureSettings& settings, const std::string& mapFileName) {
    editor_.SetInputs(settings, mapFileName);
}

void CategoryMapDialog::showEvent(QShowEvent* event) {
    // Read when the dialog opens, not when one of its message boxes closes:
    // edits in progress stay.
    if (!event->spontaneous()) {
        StatusPanel->clear();
        MapsToCode->clear();
        RefreshBtn->setEnabled(!editor_.Refreshing());
        // Load's warnings are queued, not shown, so the grid below is filled before any box opens.
        for (const TCodeMapEditor::TMessage& warning : editor_.Load()) ShowMessageLater(false, warning.Text);
        FillGrid();
    }
    QDialog::showEvent(event);
}

void CategoryMapDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // From now on SizeColumns asks Title for the resized form; FillGrid clears this again.
    resized_ = true;
    SizeColumns();
}

void CategoryMapDialog::FillGrid() {
    // Held for the whole fill so CellChanged ignores the itemChanged signals raised by writing
    // cells.
    filling_ = true;
    resized_ = false;  // the title in capitals until the next resize
    const std::vector<TCodeMapEditor::TRow> rows = editor_.ShownRows();
    int widest = 0;
    for (const auto& row : rows) widest = std::max(widest, static_cast<int>(row.Patterns.size()));
    MapGrid->clearContents();
    // At least one row; rows beyond the map's are drawn from an empty TRow, so an empty map shows
    // one blank, closed row.
    MapGrid->setRowCount(std::max<int>(1, static_cast<int>(rows.size())));
    // Room for the code, every pattern and one blank column to type into: a widest row of 20
    // patterns needs 22 columns, while rows of up to 15 keep the design's 17.
    EnsureColumns(std::max(kDesignColumns, widest + 2));
    for (int r = 0; r < MapGrid->rowCount(); ++r) {
        ShowRow(r, r < static_cast<int>(rows.size()) ? rows[r] : TCodeMapEditor::TRow{});
    }
    filling_ = false;
    SizeColumns();
}

// Only grows the grid, then gives each pattern column that lacks a header one from ColumnHeader;
// column 0's header is left to SizeColumns, as its title depends on mode and resizing.
void CategoryMapDialog::EnsureColumns(int columns) {
    const int before = MapGrid->columnCount();
    if (columns > before) MapGrid->setColumnCount(columns);
    for (int c = 1; c < MapGrid->columnCount(); ++c) {
        if (MapGrid->horizontalHeaderItem(c) == nullptr) {
            MapGrid->setHorizontalHeaderItem(c, new QTableWidgetItem(FromAnsi(TCodeMapEditor::ColumnHeader(c))));
        }
    }
}

void CategoryMapDialog::ShowRow(int row, const TCodeMapEditor::TRow& content) {
    // The earlier value is restored rather than cleared, because FillGrid and CellChanged call
    // this while filling and must still be filling afterwards.
    const bool wasFilling = filling_;
    filling_ = true;
    const int columns = MapGrid->columnCount();
    for (int c = 0; c < columns; ++c) {
        QTableWidgetItem* item = MapGrid->item(row, c);
        if (item == nullptr) {
            item = new QTableWidgetItem;
            MapGrid->setItem(row, c, item);
        }
        if (c == 0) {
            // The code column is fixed: shown like a header, never selected.
            item->setText(FromAnsi(content.Head));
            item->setFlags(Qt::ItemIsEnabled);
            item->setBackground(palette().brush(QPalette::Button));
            continue;
        }
        const int pattern = c - 1;
        item->setText(pattern < static_cast<int>(content.Patterns.size()) ? FromAnsi(content.Patterns[pattern])
                                                                           : QString());
        // A pattern cell can be chosen only when the cell to its left holds something.
        const bool open = c == 1 ? !content.Head.empty()
                                 : pattern - 1 < static_cast<int>(content.Patterns.size()) &&
                                       !content.Patterns[pattern - 1].empty();
        // Column 1 opens when the row has a code; a column c above 1 opens when pattern c-2 exists
        // and is not empty. With patterns {"A","B"}, columns 1 to 3 open and column 4 stays
        // closed.
        item->setFlags(open ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::NoItemFlags);
    }
    filling_ = wasFilling;
}

void CategoryMapDialog::SizeColumns() {
    // Column 0's header carries the mode's title, in the form Title gives for whether the dialog
    // has been resized since the last fill.
    const QString title = FromAnsi(TCodeMapEditor::Title(editor_.Mode, resized_));
    if (MapGrid->horizontalHeaderItem(0) == nullptr) MapGrid->setHorizontalHeaderItem(0, new QTableWidgetItem);
    MapGrid->horizontalHeaderItem(0)->setText(title);
    const QFontMetrics metrics(MapGrid->font());
    int widest = metrics.horizontalAdvance(MapGrid->horizontalHeaderItem(0)->text());
    for (int r = 0; r < MapGrid->rowCount(); ++r) {
        if (const QTableWidgetItem* item = MapGrid->item(r, 0)) {
            widest = std::max(widest, metrics.horizontalAdvance(item->text()));
        }
    }
    // The widest of the title and the codes, plus 10 pixels, but never under 110: widest 140 gives
    // 150, widest 60 gives 110.
    const int first = std::max(kMinFirstColumn, widest + 10);
    MapGrid->setColumnWidth(0, first);
    const int others = MapGrid->columnCount() - 1;
    if (others <= 0) return;
    // At least wide enough for the column headers to be read whole.
    const int headerWidth =
        QFontMetrics(MapGrid->horizontalHeader()->font())
            .horizontalAdvance(FromAnsi(TCodeMapEditor::ColumnHeader(MapGrid->columnCount() - 1))) +
        12;
    // The last column's header plus 12 pixels, or 50 if that is more, is the floor for every
    // pattern column.
    const int least = std::max(kMinPatternColumn, headerWidth);
    // Pattern columns share the viewport width left after column 0: viewport 910, column 0 at 110
    // and 16 pattern columns give 50 each. A floor of 60 makes them 60, and the grid then scrolls
    // sideways.
    const int share = std::max(least, (MapGrid->viewport()->width() - first) / others);
    for (int c = 1; c <= others; ++c) MapGrid->setColumnWidth(c, share);
}

void CategoryMapDialog::CellChanged(QTableWidgetItem* item) {
    // Ignores cells written by the dialog itself while filling, and the code column.
    if (filling_ || item == nullptr || item->column() < 1) return;
    const int row = item->row();
    const int pattern = item->column() - 1;
    const QString text = item->text();
    // Text that lacks a 1252 byte for some character never reaches the editor; the redraw below
    // puts the map's text back in the cell.
    if (!IsAnsiText(text)) {
        ShowMessageLater(false, "A pattern can only hold characters of the Windows-1252 code page.");
    } else if (editor_.ApplyEdit(row, pattern, ToAnsi(text)) == TCodeMapEditor::TEditResult::Refused) {
        ShowMessageLater(false, TCodeMapEditor::kBarRefused);
    }
    // The row as the map now holds it: later patterns move left after a
    // deletion, a refused text goes back to what it was.
    const TCodeMapEditor::TRow changed = editor_.Row(row);
    filling_ = true;
    const int columns = MapGrid->columnCount();
    // Every pattern plus one blank column: a row now holding 17 patterns needs 19, so two columns
    // are added.
    EnsureColumns(static_cast<int>(changed.Patterns.size()) + 2);
    if (MapGrid->columnCount() != columns) {
        // New columns need their cells in every row.
        for (int r = 0; r < MapGrid->rowCount(); ++r) ShowRow(r, editor_.Row(r));
    }
    ShowRow(row, changed);
    filling_ = false;
    SizeColumns();
}

void CategoryMapDialog::ModeChanged() {
    // The earlier test result is cleared because it came from the other map.
    editor_.Mode = SelCategoryMode->isChecked() ? CodeMapKind::Categories : CodeMapKind::Priorities;
    MapsToCode->clear();
    FillGrid();
}

void CategoryMapDialog::TestClicked() {
    if (TestMapEdit->text().isEmpty()) return;
    // Characters with no 1252 byte reach the editor as "?".
    MapsToCode->setText(FromAnsi(editor_.TestMapping(ToAnsi(TestMapEdit->text()))));
}

void CategoryMapDialog::RefreshClicked() {
    // Disabled before starting, so a second click cannot start another refresh while one runs.
    StatusPanel->setText(QString::fromLatin1(TCodeMapEditor::kRetrieving));
    RefreshBtn->setEnabled(false);
    // The completion goes through the main-thread dispatcher, so RefreshDone runs from the event
    // loop. When StartRefresh returns false, the button is enabled again at once.
    if (!editor_.StartRefresh(MainThreadDispatcher(),
                              [this](const TCodeMapEditor::TRefreshOutcome& outcome) { RefreshDone(outcome); })) {
        RefreshBtn->setEnabled(true);
    }
}

void CategoryMapDialog::RefreshDone(const TCodeMapEditor::TRefreshOutcome& outcome) {
    // Errors are queued before the status changes and warnings after, so their boxes appear errors
    // first; the grid is then refilled from the editor.
    for (const TCodeMapEditor::TMessage& error : outcome.Errors) ShowMessageLater(true, error.Text, error.Detail);
    StatusPanel->setText(FromAnsi(outcome.Status));
    for (const TCodeMapEditor::TMessage& warning : outcome.Warnings) ShowMessageLater(false, warning.Text);
    FillGrid();
    RefreshBtn->setEnabled(true);
}

void CategoryMapDialog::accept() {
    // Any Save error keeps the dialog open: each error is queued and QDialog::accept is not
    // reached, so the edits stay for another try.
    const std::vector<TCodeMapEditor::TMessage> errors = editor_.Save();
    if (!errors.empty()) {
        for (const TCodeMapEditor::TMessage& error : errors) ShowMessageLater(true, error.Text, error.Detail);
        return;
    }
    QDialog::accept();
}

void CategoryMapDialog::done(int result) {
    // Done, Cancel, Escape and closing the window all end here, so a running refresh is cancelled
    // on every close and the button is ready for the next opening.
    editor_.CancelRefresh();
    RefreshBtn->setEnabled(true);
    QDialog::done(result);
}

void CategoryMapDialog::ShowMessageLater(bool error, const std::string& text, const std::string& detail) {
    QString message = FromAnsi(text);
    if (!detail.empty()) message += QStringLiteral("\n\n") + FromAnsi(detail);
    messages_.push_back({error, message});
    // At most one posted call at a time: while one is pending or boxes are showing, the message
    // only joins the queue, which the loop in ShowPendingMessages drains.
    if (messagesQueued_ || showingMessages_) return;
    messagesQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            messagesQueued_ = false;
            ShowPendingMessages();
        },
        Qt::QueuedConnection);
}

void CategoryMapDialog::ShowPendingMessages() {
    // One box at a time: messages that arrive while one is open wait their turn.
    showingMessages_ = true;
    // A modal box runs its own event loop, during which the dialog can be deleted. The QPointer
    // then turns null, the loop stops and no member is touched.
    QPointer<CategoryMapDialog> self(this);
    while (self && !messages_.empty()) {
        // Copied and popped before the box opens, so messages queued meanwhile wait behind it.
        const PendingMessage message = messages_.front();
        messages_.pop_front();
        if (message.error) {
            QMessageBox::critical(this, windowTitle(), message.text);
        } else {
            QMessageBox::warning(this, windowTitle(), message.text);
        }
    }
    if (self) showingMessages_ = false;
}
