// Drives the real category map dialog as an operator would: editing both
// maps in the grid, "Maps To", saving, and Refresh against the project's wire
// store server, also closing the dialog while a Refresh is still running.

#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "platform/files.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "support/wirestore_server.h"
#include "ui/category_map_dialog.h"
#include "wire/coded_item_map.h"
#include "wire/wire_client_thread.h"

namespace {

// The map file every test starts from: a CATMAP section allowing codes B and S, where only B has
// patterns (BUS and FIN, separated by bars), and a PRIMAP section allowing ? and 1 with no
// patterns. The tests compare the file byte for byte with this text to show that nothing was
// saved.
const char kMapFile[] =
    "[CATMAP]\r\n"
    "AllowedCodes=BS\r\n"
    "Item_UB=BUS|FIN|\r\n"
    "Name_UB=Business\r\n"
    "Name_US=Sport\r\n"
    "[PRIMAP]\r\n"
    "AllowedCodes=?1\r\n"
    "Name_U?=Unknown\r\n"
    "Name_U1=Flash (1)\r\n";

// Answers the next `count` message boxes, recording their texts.
void AnswerMessages(int count, QStringList* texts) {
    // The timer lives on the heap and deletes itself once it has answered a box or given up, so
    // the caller keeps nothing. It polls because the box is modal and opens inside the nested
    // event loop of the action under test.
    auto* timer = new QTimer;
    // A box gets ten seconds to appear. After that the timer stops without answering, so a test
    // waiting on the texts fails on its own time-out.
    const QDeadlineTimer deadline(10000);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, count, texts] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // There is no box yet and the deadline has not passed, so this tick does nothing and the
        // next one, 20 ms later, looks again.
        if (box == nullptr && !deadline.hasExpired()) return;
        timer->stop();
        timer->deleteLater();
        // The deadline passed with no box, so nothing is recorded and no further timer is started.
        if (box == nullptr) return;
        texts->append(box->text());
        // Accepting closes the box and lets the code that opened it carry on. Any further box is
        // answered by a new timer. For example, a count of 2 records the first text and then
        // starts a timer with a count of 1 for the second.
        box->accept();
        if (count > 1) AnswerMessages(count - 1, texts);
    });
    timer->start(20);
}

// The click lands 6 pixels from the left edge, halfway down: for a widget 24 pixels high that is
// the point (6, 12).
void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(6, widget->height() / 2)); }

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A null map gives an empty list, because the loop tests the pointer before every call to
// PatternCount.
std::vector<std::string> Patterns(const TCodedItemMap* map) {
    std::vector<std::string> result;
    for (int i = 0; map && i < map->PatternCount(); ++i) result.push_back(map->Pattern(i));
    return result;
}

// The picture is saved next to the test executable, and the test fails with the path if the write
// fails.
void SavePng(QWidget* widget, const QString& name) {
    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name + QStringLiteral(".png");
    QVERIFY2(widget->grab().save(path), qPrintable(path));
}

}  // namespace

class CategoryMapDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<pwtest::TempDir> home_;
    // PLUMWIRE_HOME points at the temporary directory for one test. cleanup resets this before
    // home_, so the variable is restored before the directory goes.
    std::unique_ptr<pwtest::ScopedEnv> env_;
    std::string mapFile_;
    std::unique_ptr<CategoryMapDialog> dialog_;

    // A missing widget aborts the whole run with qFatal instead of returning null, since every
    // caller dereferences the result.
    template <typename T>
    T* Find(const char* name) {
        T* widget = dialog_->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) qFatal("no widget %s", name);
        return widget;
    }
    QTableWidget* Grid() { return Find<QTableWidget>("MapGrid"); }
    QString Cell(int row, int column) {
        const QTableWidgetItem* item = Grid()->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    // A cell is choosable only when its item exists and is both selectable and editable.
    bool CanChoose(int row, int column) {
        const QTableWidgetItem* item = Grid()->item(row, column);
        return item && (item->flags() & Qt::ItemIsSelectable) && (item->flags() & Qt::ItemIsEditable);
    }

    // The operator clicks a cell, opens its editor, replaces the text and leaves with Return.
    void TypeIntoCell(int row, int column, const QString& text) {
        QTableWidget* grid = Grid();
        QTableWidgetItem* item = grid->item(row, column);
        QVERIFY(item != nullptr);
        // Clicking the centre of the cell makes it current. The two checks confirm that the click
        // hit the intended cell before F2 opens its editor.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(item).center());
        QCOMPARE(grid->currentRow(), row);
        QCOMPARE(grid->currentColumn(), column);
        QTest::keyClick(grid, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(row, column)));
        QVERIFY(editor != nullptr);
        // Selecting everything and deleting it clears the old text, so an empty text argument
        // leaves the cell empty.
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits and closes the editor on its next turn of the event loop.
        QTRY_VERIFY(grid->indexWidget(grid->model()->index(row, column)) == nullptr);
    }

    // Short connect and send time-outs, a longer receive time-out and no retries, so that a
    // refused request fails once and quickly.
    TWireCaptureSettings Settings(const std::string& port) {
        TWireCaptureSettings settings;
        settings.Port = port;
        settings.ConnectTimeout = 2;
        settings.SendTimeout = 2;
        settings.ReceiveTimeout = 10;
        settings.Retries = 0;
        return settings;
    }

    // 5505 is used when no server is started; the tests that talk to a server pass that server's
    // port.
    void Open(const std::string& port = "5505") {
        dialog_->SetInputs(Settings(port), mapFile_);
        dialog_->show();
        // Exposed, not necessarily active: a message box may be in front of it.
        QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    }

    // Reads one section back from the file on disk, so a check sees what was saved rather than
    // what the dialog holds.
    TCodedItemList Saved(const char* section) {
        TCodedItemList list("?");
        list.LoadFromIniFile(mapFile_, section);
        return list;
    }

private Q_SLOTS:
    // Each test gets its own home directory and a freshly written map file beside the executable,
    // with the .catmap extension. One test's saves therefore never reach the next test.
    void init() {
        home_ = std::make_unique<pwtest::TempDir>();
        env_ = std::make_unique<pwtest::ScopedEnv>("PLUMWIRE_HOME", home_->path().c_str());
        mapFile_ = pw::ChangeFileExt(pw::ExecutablePath(), ".catmap");
        pw::WriteFileAtomically(mapFile_, kMapFile);
        dialog_ = std::make_unique<CategoryMapDialog>();
    }

    // The order matters: first the dialog, then the environment variable, then the directory the
    // variable pointed to.
    void cleanup() {
        dialog_.reset();
        env_.reset();
        home_.reset();
    }

    void showsBothMapsAndEditsThePatterns() {
        Open();
        QTableWidget* grid = Grid();
        // There are 17 columns: the code label and 16 pattern slots, whose headers are numbered 1
        // to 16.
        QCOMPARE(grid->columnCount(), 17);
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->horizontalHeaderItem(0)->text(), QStringLiteral("CATEGORIES"));
        QCOMPARE(grid->horizontalHeaderItem(1)->text(), QStringLiteral("<<- 1 ->>"));
        QCOMPARE(grid->horizontalHeaderItem(16)->text(), QStringLiteral("<<- 16 ->>"));
        QCOMPARE(Cell(0, 0), QStringLiteral("B - Business"));
        QCOMPARE(Cell(0, 1), QStringLiteral("BUS"));
        QCOMPARE(Cell(0, 2), QStringLiteral("FIN"));
        QCOMPARE(Cell(1, 0), QStringLiteral("S - Sport"));
        QCOMPARE(Cell(1, 1), QStringLiteral("S"));  // the default pattern
        QVERIFY(grid->columnWidth(0) >= 110);
        QVERIFY(grid->columnWidth(5) >= 50);
        QCOMPARE(dialog_->minimumSize(), QSize(300, 200));
        // Only a cell whose left neighbour holds something can be chosen.
        QVERIFY(!CanChoose(0, 0));
        // Row 0 holds BUS and FIN, so column 3 (next to FIN) is choosable and column 4 is not. Row
        // 1 holds only S, so column 2 is choosable and column 3 is not.
        QVERIFY(CanChoose(0, 3));
        QVERIFY(!CanChoose(0, 4));
        QVERIFY(CanChoose(1, 2));
        QVERIFY(!CanChoose(1, 3));
        SavePng(dialog_.get(), QStringLiteral("category_map_dialog_categories"));

        // Filling column 3 makes column 4 choosable.
        TypeIntoCell(0, 3, QStringLiteral("MKT"));
        QCOMPARE(Cell(0, 3), QStringLiteral("MKT"));
        QVERIFY(CanChoose(0, 4));
        TypeIntoCell(0, 1, QString());  // deleted: the later patterns move left
        // Clearing column 1 shifts FIN and MKT into columns 1 and 2. Column 3 is left empty, so
        // column 4 can no longer be chosen.
        QCOMPARE(Cell(0, 1), QStringLiteral("FIN"));
        QCOMPARE(Cell(0, 2), QStringLiteral("MKT"));
        QCOMPARE(Cell(0, 3), QString());
        QVERIFY(!CanChoose(0, 4));
        // S is replaced by SP?. The Maps To check below shows that SPT matches it, with ? standing
        // for the T.
        TypeIntoCell(1, 1, QStringLiteral("SP?"));
        QCOMPARE(Cell(1, 1), QStringLiteral("SP?"));

        // Maps To, with the patterns as edited.
        auto* test = Find<QLineEdit>("TestMapEdit");
        QTest::keyClicks(test, QStringLiteral("SPT"));
        Click(Find<QPushButton>("TestBtn"));
        QCOMPARE(Find<QLabel>("MapsToCode")->text(), QStringLiteral("S"));
        test->clear();
        QTest::keyClicks(test, QStringLiteral("BUS"));
        Click(Find<QPushButton>("TestBtn"));
        // BUS lost its pattern when column 1 was cleared, so nothing matches it and the answer is
        // the ? code.
        QCOMPARE(Find<QLabel>("MapsToCode")->text(), QStringLiteral("?"));
        test->clear();
        Click(Find<QPushButton>("TestBtn"));  // nothing to test: the answer stays
        QCOMPARE(Find<QLabel>("MapsToCode")->text(), QStringLiteral("?"));

        // The priority map, with its defaults.
        Click(Find<QRadioButton>("SelPriorityMode"));
        // Switching to priority mode rebuilds the grid from the PRIMAP section. Each code has its
        // own code as the default pattern.
        QCOMPARE(grid->horizontalHeaderItem(0)->text(), QStringLiteral("PRIORITIES"));
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(Cell(0, 0), QStringLiteral("? - Unknown"));
        QCOMPARE(Cell(0, 1), QStringLiteral("?"));
        QCOMPARE(Cell(1, 0), QStringLiteral("1 - Flash (1)"));
        QCOMPARE(Cell(1, 1), QStringLiteral("1"));
        SavePng(dialog_.get(), QStringLiteral("category_map_dialog_priorities"));
        // Widening the dialog by 40 pixels changes the first header from "PRIORITIES" to
        // "Priorities".
        dialog_->resize(dialog_->width() + 40, dialog_->height());
        QCOMPARE(grid->horizontalHeaderItem(0)->text(), QStringLiteral("Priorities"));

        // Done saves both maps and accepts the dialog. The saved file holds the shifted patterns,
        // the edited SP?, and priority 1 with its default pattern.
        Click(Find<QPushButton>("DoneBtn"));
        QVERIFY(!dialog_->isVisible());
        QCOMPARE(dialog_->result(), int(QDialog::Accepted));
        TCodedItemList categories = Saved("CATMAP");
        QCOMPARE(Patterns(categories.Items(0)), (std::vector<std::string>{"FIN", "MKT"}));
        QCOMPARE(Patterns(categories.Items(1)), (std::vector<std::string>{"SP?"}));
        TCodedItemList priorities = Saved("PRIMAP");
        QCOMPARE(Patterns(priorities.Items(1)), (std::vector<std::string>{"1"}));
    }

    // A pattern is refused when it contains a bar, the character that separates patterns in the
    // file's Item_ lines. The refusal message quotes the bar.
    void aPatternWithABarIsRefused() {
        Open();
        QStringList messages;
        // The answerer is armed before typing, because the refusal box opens while the edit is
        // being committed.
        AnswerMessages(1, &messages);
        TypeIntoCell(0, 3, QStringLiteral("A|B"));
        QTRY_COMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("\"|\"")), qPrintable(messages[0]));
        QCOMPARE(Cell(0, 3), QString());
        // The dialog's own map keeps only the original patterns, not just the grid.
        QCOMPARE(Patterns(dialog_->Editor().CurrentMap().Items(0)), (std::vector<std::string>{"BUS", "FIN"}));
        // An existing pattern keeps its text.
        AnswerMessages(1, &messages);
        TypeIntoCell(0, 1, QStringLiteral("X|"));
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(Cell(0, 1), QStringLiteral("BUS"));
        Click(Find<QPushButton>("CancelBtn"));
        QCOMPARE(pw::ReadFileBytes(mapFile_), std::string(kMapFile));  // Cancel saves nothing
    }

    // When the file is missing, both sections fail to load, with one message for each: categories
    // first, then priorities. The answerer is armed before Open because loading happens there.
    void aMissingMapFileIsReportedOnOpening() {
        pw::DeleteFile(mapFile_);
        QStringList messages;
        AnswerMessages(2, &messages);
        Open();
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages[0], QStringLiteral("Unable to load category mappings from file ") + Q(mapFile_));
        QCOMPARE(messages[1], QStringLiteral("Unable to load priority mappings from file ") + Q(mapFile_));
        QCOMPARE(Grid()->rowCount(), 1);  // an empty map shows one empty row
        QVERIFY(!CanChoose(0, 1));
    }

    void aMapFileThatCannotBeSavedKeepsTheDialogOpen() {
        Open();
        TypeIntoCell(0, 3, QStringLiteral("MKT"));
        QStringList messages;
        AnswerMessages(2, &messages);
        // The disk "fills up": a file size limit fails the writes, also for root.
        struct rlimit old {};
        // The old limit is saved so it can be put back right after the click. With SIGXFSZ
        // ignored, a write over the limit fails with an error instead of ending the process.
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // 20 bytes is less than kMapFile's length, so saving either section fails.
        small.rlim_cur = 20;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        Click(Find<QPushButton>("DoneBtn"));
        // The limit and the handler are restored at once, so the test's own reads and the second
        // Done are not limited.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        QTRY_COMPARE(messages.size(), 2);
        QVERIFY2(messages[0].startsWith(QStringLiteral("Unable to save category mappings to file ") + Q(mapFile_)),
                 qPrintable(messages[0]));
        QVERIFY2(messages[1].startsWith(QStringLiteral("Unable to save priority mappings to file ") + Q(mapFile_)),
                 qPrintable(messages[1]));
        QVERIFY(dialog_->isVisible());
        // The file still matches kMapFile byte for byte: the failed saves left nothing behind.
        QCOMPARE(pw::ReadFileBytes(mapFile_), std::string(kMapFile));
        QCOMPARE(Cell(0, 3), QStringLiteral("MKT"));  // the edit is still there
        Click(Find<QPushButton>("DoneBtn"));
        QVERIFY(!dialog_->isVisible());
        // The second Done, with no limit in force, saves all three patterns.
        QCOMPARE(Patterns(Saved("CATMAP").Items(0)), (std::vector<std::string>{"BUS", "FIN", "MKT"}));
    }

    void refreshFetchesTheStationsCodesWhileTheWindowStaysUsable() {
        // The server takes its time over the category list.
        pwtest::WireStoreServer server({"--category", "B - Business", "--category", "N - National", "--priority",
                                        "1 - Flash (1)", "--priority", "3 - Normal (3)", "--at",
                                        "Show:Categories=delay:1500"});
        Open(server.portText());
        TypeIntoCell(0, 3, QStringLiteral("MKT"));  // saved before the maps are rebuilt
        auto* refresh = Find<QPushButton>("RefreshBtn");
        auto* status = Find<QLabel>("StatusPanel");
        // The server delays its category list by 1500. Until the answer arrives, the status shows
        // the retrieving text and Refresh stays disabled.
        Click(refresh);
        QCOMPARE(status->text(), QStringLiteral("Retrieving settings from server...."));
        QVERIFY(!refresh->isEnabled());

        // The window answers while the server is still thinking.
        QTest::keyClicks(Find<QLineEdit>("TestMapEdit"), QStringLiteral("FIN"));
        Click(Find<QPushButton>("TestBtn"));
        // While the refresh is in flight, Maps To still answers from the file's patterns: FIN maps
        // to B.
        QCOMPARE(Find<QLabel>("MapsToCode")->text(), QStringLiteral("B"));
        QCOMPARE(status->text(), QStringLiteral("Retrieving settings from server...."));

        // Allows up to 15 s for the delayed reply.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Retrieve settings from server, Ok."), 15000);
        QVERIFY(refresh->isEnabled());
        QCOMPARE(Grid()->rowCount(), 2);
        QCOMPARE(Cell(0, 0), QStringLiteral("B - Business"));
        QCOMPARE(Cell(0, 3), QStringLiteral("MKT"));  // the file's patterns are kept
        QCOMPARE(Cell(1, 0), QStringLiteral("N - National"));
        QCOMPARE(Cell(1, 1), QStringLiteral("N"));
        // The allowed codes now come from the server. B and N replace B and S, and N gets its
        // default pattern.
        QCOMPARE(dialog_->Editor().Map(CodeMapKind::Categories).AllowedCodes, std::string("BN"));
        Click(Find<QRadioButton>("SelPriorityMode"));
        QCOMPARE(Cell(1, 0), QStringLiteral("3 - Normal (3)"));
        QCOMPARE(Cell(1, 1), QStringLiteral("3"));
        Click(Find<QPushButton>("DoneBtn"));
        // After Done, both sections hold the server's codes: BN for categories and 13 for
        // priorities.
        QCOMPARE(Saved("CATMAP").AllowedCodes, std::string("BN"));
        QCOMPARE(Saved("PRIMAP").AllowedCodes, std::string("13"));
    }

    void aFailedRefreshShowsItsCodeAndKeepsTheMaps() {
        // The server refuses the priority request. The status shows the error code, and the maps,
        // including the category codes BS, stay as loaded from the file.
        pwtest::WireStoreServer server({"--at", "Show:Priorities=refuse"});
        Open(server.portText());
        Click(Find<QPushButton>("RefreshBtn"));
        QTRY_COMPARE_WITH_TIMEOUT(Find<QLabel>("StatusPanel")->text(),
                                  QStringLiteral("Unable to retrieve settings from server, error code: -17"), 15000);
        QVERIFY(Find<QPushButton>("RefreshBtn")->isEnabled());
        QCOMPARE(Cell(0, 0), QStringLiteral("B - Business"));
        QCOMPARE(dialog_->Editor().Map(CodeMapKind::Categories).AllowedCodes, std::string("BS"));
    }

    void closingDuringARefreshStopsItAndNothingComesBack() {
        pwtest::WireStoreServer server({"--at", "Show:Categories=delay:2000"});
        // The loop runs twice: the first pass closes the dialog with Cancel, the second destroys
        // it outright.
        for (const bool destroy : {false, true}) {
            Open(server.portText());
            auto* status = Find<QLabel>("StatusPanel");
            // The client-thread count before Refresh lets the wait below know when the refresh's
            // own client has gone.
            const int clientsBefore = TWireClientThread::LiveCount();
            Click(Find<QPushButton>("RefreshBtn"));
            QVERIFY(dialog_->Editor().Refreshing());
            if (destroy) {
                dialog_.reset();  // the program ends with the dialog's refresh in flight
            } else {
                Click(Find<QPushButton>("CancelBtn"));
                QVERIFY(!dialog_->isVisible());
                QVERIFY(!dialog_->Editor().Refreshing());
            }
            // The refresh's client has ended and freed itself: whatever it
            // could send back has been delivered by now.
            QTRY_VERIFY_WITH_TIMEOUT(TWireClientThread::LiveCount() == clientsBefore, 15000);
            // Delivers any event the ended client posted, so a message box or a save caused by it
            // would show up here.
            QCoreApplication::processEvents();
            QVERIFY(QApplication::activeModalWidget() == nullptr);
            QCOMPARE(pw::ReadFileBytes(mapFile_), std::string(kMapFile));  // no save came back
            if (!destroy) {
                // The hidden dialog keeps the retrieving text. Showing it again clears the status
                // and enables Refresh.
                QCOMPARE(status->text(), QStringLiteral("Retrieving settings from server...."));
                // Opened again, the dialog starts afresh.
                dialog_->show();
                QVERIFY(Find<QPushButton>("RefreshBtn")->isEnabled());
                QCOMPARE(status->text(), QString());
                dialog_->hide();
            }
        }
        // A fresh dialog replaces the one destroyed on the second pass, leaving dialog_ as init
        // set it.
        dialog_ = std::make_unique<CategoryMapDialog>();
    }
};

// QTEST_MAIN creates the application and runs each private slot, calling init before each test and
// cleanup after it.
QTEST_MAIN(CategoryMapDialogTest)
#include "category_map_dialog_qtest.moc"
