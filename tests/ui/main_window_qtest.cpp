// Drives the real main window headless from a fresh program home, as an
// operator would: start-up, a cycle started with the Replicate button against
// a local feed, Stop pressed during a long replication, and the look-back
// pages. One test saves a picture of every page in the build folder.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "app/app_fixture.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "support/wirestore_server.h"
#include "ui/dataset_table_model.h"
#include "ui/desktop_notifier.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/terminal_widget.h"

namespace {

// A short plain-text story the agency parser accepts, with runs of empty lines.
std::string Story(const std::string& title) {
    return "\x01" "ZCZC\r\nA " + title + "\r\n" + title +
           " happened today, and people talked about it at length.\r\n\r\n\r\n\r\n"
           "More text follows for the body of the story.\r\nNNNN\r\n\r\n\r\n";
}

// The window's widgets, found by their object names.
struct Controls {
    explicit Controls(MainWindow& w)
        : replicate(w.findChild<QPushButton*>(QStringLiteral("ReplicateBtn"))),
          stop(w.findChild<QPushButton*>(QStringLiteral("StopBtn"))),
          options(w.findChild<QPushButton*>(QStringLiteral("OptionsBtn"))),
          autoBox(w.findChild<QCheckBox*>(QStringLiteral("AutoReplicateBtn"))),
          progress(w.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))),
          pages(w.findChild<QTabWidget*>(QStringLiteral("PageControl1"))),
          terminal(w.findChild<TerminalWidget*>(QStringLiteral("SimpleTerminal1"))),
          cachePage(w.findChild<QWidget*>(QStringLiteral("CachePage"))),
          logPage(w.findChild<QWidget*>(QStringLiteral("LogPage"))),
          grid1(w.findChild<QTableView*>(QStringLiteral("DBGrid1"))),
          memo2(w.findChild<QPlainTextEdit*>(QStringLiteral("Memo2"))),
          navigator(w.findChild<QWidget*>(QStringLiteral("DBNavigator1"))),
          grid2(w.findChild<QTableView*>(QStringLiteral("DBGrid2"))),
          memo1(w.findChild<QPlainTextEdit*>(QStringLiteral("DBMemo1"))) {}

    bool complete() const {
        return replicate && stop && options && autoBox && progress && pages && terminal && cachePage && logPage &&
               grid1 && memo2 && navigator && grid2 && memo1;
    }
    QString terminalText() const { return QString::fromStdString(pw::AnsiToUtf8(terminal->Screen().ScreenText())); }
    QString cell(QTableView* grid, int row, int column) const {
        return grid->model()->index(row, column).data().toString();
    }

    QPushButton* replicate;
    QPushButton* stop;
    QPushButton* options;
    QCheckBox* autoBox;
    QProgressBar* progress;
    QTabWidget* pages;
    TerminalWidget* terminal;
    QWidget* cachePage;
    QWidget* logPage;
    QTableView* grid1;
    QPlainTextEdit* memo2;
    QWidget* navigator;
    QTableView* grid2;
    QPlainTextEdit* memo1;
};

void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, button->height() / 2)); }

// Clicks a grid's row the way the operator would.
void ClickRow(QTableView* grid, int row) {
    const QRect rect = grid->visualRect(grid->model()->index(row, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
}

// A program home with a local feed and a wire store to post to.
struct FeedHome : apptest::HomeFixture {
    pwtest::TempDir feed;
    pwtest::WireStoreServer wirestore;

    // A story in the feed, modified on the given day (UTC), so the cached entries have a known order.
    void AddStory(const std::string& name, const std::string& title, int day) {
        const std::string path = feed.write(name, Story(title));
        QVERIFY(pw::SetFileTimesUtc(path, pw::EncodeDateTime(2024, 6, day, 9, 30, 0)));
    }
    void WriteLocalSettings() {
        WriteConfig("UseFtp=0\r\nBaseUrl=" + feed.path() + "/\r\nDownloadAudio=0\r\nWireStorePort=" +
                    wirestore.portText() + "\r\nConnectTimeOut=5\r\nDataTimeout=5\r\n");
    }
};

// Runs until the window is idle again after a cycle and its posting run.
bool WaitForIdle(MainWindow& window) {
    return apptest::WaitUntil([&] { return !window.Engine().CycleRunning() && !window.Engine().PostingRunning(); },
                              60000);
}

QString BuildFolderFile(const QString& name) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name; }

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsWithoutSettingsFile() {
        apptest::HomeFixture home;
        MainWindow window;
        window.show();
        window.Start();
        Controls c(window);
        QVERIFY(c.complete());

        QCOMPARE(window.windowTitle(), QStringLiteral("Ostrel Plumwire"));
        QCOMPARE(c.replicate->text(), QStringLiteral("&Replicate"));
        QCOMPARE(c.stop->text(), QStringLiteral("&Stop"));
        QCOMPARE(c.options->text(), QStringLiteral("&Options"));
        QCOMPARE(c.autoBox->text(), QStringLiteral("Auto Replicate"));
        QVERIFY(!c.replicate->isEnabled());
        QVERIFY(!c.stop->isEnabled());
        QVERIFY(c.options->isEnabled());
        QVERIFY(!c.autoBox->isChecked());
        QCOMPARE(c.progress->value(), 0);
        QCOMPARE(c.pages->count(), 3);
        QCOMPARE(c.pages->tabText(0), QStringLiteral("Activity"));
        QCOMPARE(c.pages->tabText(1), QStringLiteral("Cached Entries"));
        QCOMPARE(c.pages->tabText(2), QStringLiteral("Cycle Log"));
        QCOMPARE(c.pages->widget(1), c.cachePage);
        QCOMPARE(c.pages->widget(2), c.logPage);

        // The terminal as the window sets it up: 255 x 132, no wrap, no cursor.
        QCOMPARE(c.terminal->Screen().Rows(), 255);
        QCOMPARE(c.terminal->Screen().Columns(), 132);
        QVERIFY(!c.terminal->Screen().LineWrap());
        QVERIFY(!c.terminal->DisplayCursor());
        QCOMPARE(c.terminal->font().pixelSize(), 12);
        QVERIFY(QFontInfo(c.terminal->font()).fixedPitch());
        QVERIFY(c.terminalText().contains(
            QString::fromStdString("Unable to replicate, \"" + home.ConfigPath() + "\" could not be accessed or is invalid!")));
    }

    void optionsDoneOnAFirstStartMakesReplicateUsable() {
        FeedHome home;
        home.AddStory("alpha.txt", "Alpha", 1);
        MainWindow window;
        window.show();
        window.Start();
        Controls c(window);
        QVERIFY(!c.replicate->isEnabled());

        // The operator opens Options, picks the local folder feed and presses Done.
        bool sawDialog = false;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            sawDialog = true;
            dialog->findChild<QRadioButton*>(QStringLiteral("UseLocalBtn"))->click();
            dialog->findChild<QLineEdit*>(QStringLiteral("BaseUrl"))->setText(QString::fromStdString(home.feed.path() + "/"));
            dialog->findChild<QCheckBox*>(QStringLiteral("DownloadAudio"))->setChecked(false);
            dialog->findChild<QLineEdit*>(QStringLiteral("WireStorePort"))->setText(QString::fromStdString(home.wirestore.portText()));
            Click(dialog->findChild<QPushButton*>(QStringLiteral("DoneBtn")));
        });
        Click(c.options);
        QVERIFY(sawDialog);
        QVERIFY(pw::FileExists(home.ConfigPath()));
        QVERIFY(c.replicate->isEnabled());
        QCOMPARE(window.Engine().FeedPath, home.feed.path() + "/");

        Click(c.replicate);
        QVERIFY(WaitForIdle(window));
        QVERIFY(c.terminalText().contains(QStringLiteral("Downloading 1 of 1 \"alpha.txt\"")));
        QCOMPARE(home.wirestore.itemFiles().size(), size_t(1));
    }

    void optionsOpenWithTheSettingsTheProgramRunsOn() {
        apptest::HomeFixture home;
        home.WriteConfig("HostAddress=running.host\r\nCycleDelay=7\r\nPathMap=\\\\s\\l=/mnt/l\r\n");
        MainWindow window;
        window.show();
        window.Start();
        Controls c(window);
        // The file changes behind the running program's back.
        home.WriteConfig("HostAddress=changed.host\r\nPathMap=\\\\s\\l=/mnt/l\r\n");

        QString host, delay;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            host = dialog->findChild<QLineEdit*>(QStringLiteral("HostAddress"))->text();
            delay = dialog->findChild<QComboBox*>(QStringLiteral("CycleDelay"))->currentText();
            Click(dialog->findChild<QPushButton*>(QStringLiteral("DoneBtn")));
        });
        Click(c.options);
        QCOMPARE(host, QStringLiteral("running.host"));
        QCOMPARE(delay, QStringLiteral("7 Minutes"));
        QCOMPARE(window.Engine().CycleDelayMs, 7 * 60000);
        QCOMPARE(window.Engine().FtpHost, std::string("running.host"));
        TQrKeyValueSections file;
        QVERIFY(file.LoadFromFile(home.ConfigPath()));
        QCOMPARE(file.GetRawValue("Plumwire", "CycleDelay"), std::string("7"));
        QCOMPARE(file.GetRawValue("Plumwire", "PathMap"), std::string("\\\\s\\l=/mnt/l"));
    }

    void startsWithSettingsAndAutoStart() {
        apptest::HomeFixture home;
        home.WriteConfig("AutoStart=1\r\n");
        MainWindow window;
        window.show();
        window.Start();
        Controls c(window);

        QVERIFY(c.replicate->isEnabled());
        QVERIFY(!c.stop->isEnabled());
        QVERIFY(c.autoBox->isChecked());
        QVERIFY(window.Engine().CycleTimer().Running());
        QVERIFY(c.terminalText().endsWith(QStringLiteral("Next replication in 5 minutes.\n")));

        // The operator unchecks Auto Replicate: the timer stops.
        Click(c.autoBox);
        QVERIFY(!c.autoBox->isChecked());
        QVERIFY(!window.Engine().CycleTimer().Enabled());
    }

    void cycleFromTheButtonShowsItsLinesAndEntries() {
        FeedHome home;
        home.AddStory("alpha.txt", "Alpha", 1);
        home.AddStory("charlie.txt", "Charlie", 3);
        home.AddStory("bravo.txt", "Bravo", 2);
        home.WriteLocalSettings();
        MainWindow window;
        window.show();
        window.Start();
        Controls c(window);
        QVERIFY(c.replicate->isEnabled());

        int highestProgress = 0;
        connect(c.progress, &QProgressBar::valueChanged, this,
                [&highestProgress](int value) { highestProgress = std::max(highestProgress, value); });
        Click(c.replicate);
        QVERIFY(WaitForIdle(window));
        QVERIFY(c.replicate->isEnabled());
        QVERIFY(!c.stop->isEnabled());
        QCOMPARE(c.progress->value(), 0);
        QCOMPARE(highestProgress, 100);

        // The terminal was cleared when the cycle began and shows its lines.
        const QString text = c.terminalText();
        QVERIFY2(text.startsWith(QStringLiteral("Starting text file replication at ")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Downloading 1 of 3 \"alpha.txt\". Byte Count: ")));
        QVERIFY(text.contains(QStringLiteral("Downloading 3 of 3 \"charlie.txt\".")));
        QVERIFY(text.contains(QStringLiteral("Replication completed, no problems reported.")));
        QVERIFY(text.contains(QStringLiteral("Posting 3 text items to Quoria...")));
        QCOMPARE(home.wirestore.itemFiles().size(), size_t(3));

        // Cached Entries: the copy of the text list, newest first, dates as date and time.
        c.pages->setCurrentWidget(c.cachePage);
        QCOMPARE(c.grid1->model()->rowCount(), 3);
        QCOMPARE(c.grid1->model()->columnCount(), 6);
        QCOMPARE(c.grid1->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("File Name"));
        QCOMPARE(c.grid1->model()->headerData(5, Qt::Horizontal).toString(), QStringLiteral("XMLAudioLink"));
        QCOMPARE(c.grid1->columnWidth(0), 110);
        QCOMPARE(c.grid1->columnWidth(1), 137);
        QCOMPARE(c.grid1->columnWidth(2), 90);
        QCOMPARE(c.grid1->columnWidth(4), 139);
        QCOMPARE(c.grid1->columnWidth(5), 100);
        QCOMPARE(c.cell(c.grid1, 0, 0), QStringLiteral("charlie.txt"));
        QCOMPARE(c.cell(c.grid1, 1, 0), QStringLiteral("bravo.txt"));
        QCOMPARE(c.cell(c.grid1, 2, 0), QStringLiteral("alpha.txt"));
        QCOMPARE(c.cell(c.grid1, 0, 1), QStringLiteral("2024-06-03 09:30:00"));
        QVERIFY(c.cell(c.grid1, 0, 4).startsWith(QStringLiteral("20")));  // posted just now
        QCOMPARE(c.grid1->currentIndex().row(), 0);

        // The memo shows the selected story with every run of empty lines squeezed to one.
        const QString squeezed =
            QStringLiteral("\u0001ZCZC\nA %1\n%1 happened today, and people talked about it at length.\n\n"
                           "More text follows for the body of the story.\nNNNN\n");
        QCOMPARE(c.memo2->toPlainText(), squeezed.arg(QStringLiteral("Charlie")));
        ClickRow(c.grid1, 2);
        QCOMPARE(window.MonitorPages().ViewList().FieldByName("File Name").AsString(), std::string("alpha.txt"));
        QCOMPARE(c.memo2->toPlainText(), squeezed.arg(QStringLiteral("Alpha")));

        // Cycle Log: the entry the cycle appended comes first, its body in the memo.
        c.pages->setCurrentWidget(c.logPage);
        QVERIFY(window.MonitorPages().WireDataSet1().Active());
        QCOMPARE(c.grid2->model()->columnCount(), 3);
        QCOMPARE(c.grid2->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("KeyWords"));
        QCOMPARE(c.grid2->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Date"));
        QCOMPARE(c.grid2->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Time"));
        QCOMPARE(c.grid2->columnWidth(0), 169);
        QCOMPARE(c.grid2->columnWidth(1), 75);
        QCOMPARE(c.grid2->columnWidth(2), 83);
        QCOMPARE(c.grid2->model()->rowCount(), 2);
        QVERIFY(c.cell(c.grid2, 0, 0).startsWith(QStringLiteral("Log ")));
        QCOMPARE(c.cell(c.grid2, 1, 0), QStringLiteral("Program Started"));
        QVERIFY(c.memo1->toPlainText().startsWith(QStringLiteral(" Starting text file replication at ")));
        QVERIFY(c.memo1->toPlainText().contains(QStringLiteral("Posting 3 text items to Quoria...")));

        // The navigator walks the log; the memo follows.
        auto* next = c.navigator->findChild<QToolButton*>(QStringLiteral("DBNavigator1Next"));
        auto* first = c.navigator->findChild<QToolButton*>(QStringLiteral("DBNavigator1First"));
        QVERIFY(next && first);
        QVERIFY(!first->isEnabled());
        Click(next);
        QCOMPARE(c.grid2->currentIndex().row(), 1);
        QVERIFY(c.memo1->toPlainText().contains(QStringLiteral("could not be accessed")) ||
                c.memo1->toPlainText().contains(QStringLiteral("List of text files")));
        QVERIFY(!next->isEnabled());
        Click(first);
        QCOMPARE(c.grid2->currentIndex().row(), 0);

        // Leaving the page closes the log; a new cycle's entry shows on the next visit.
        c.pages->setCurrentIndex(0);
        QVERIFY(!window.MonitorPages().WireDataSet1().Active());
        // Looking at the cached entries left the activity terminal as it was.
        QCOMPARE(c.terminalText(), text);
        QCOMPARE(c.memo1->toPlainText(), QString());
        home.AddStory("delta.txt", "Delta", 4);
        Click(c.replicate);
        QVERIFY(WaitForIdle(window));
        QVERIFY(c.terminalText().contains(QStringLiteral("Downloading 1 of 1 \"delta.txt\"")));
        QVERIFY(!c.terminalText().contains(QStringLiteral("alpha.txt")));
        c.pages->setCurrentWidget(c.logPage);
        QCOMPARE(c.grid2->model()->rowCount(), 3);
        QVERIFY(c.memo1->toPlainText().contains(QStringLiteral("Downloading 1 of 1 \"delta.txt\"")));

        // The cached entries are a snapshot taken on each switch to the page.
        c.pages->setCurrentWidget(c.cachePage);
        QCOMPARE(c.grid1->model()->rowCount(), 4);
        QCOMPARE(c.cell(c.grid1, 0, 0), QStringLiteral("delta.txt"));
    }

    void stopDuringALongReplication() {
        FeedHome home;
        constexpr int kFiles = 400;
        for (int i = 0; i < kFiles; ++i) {
            home.feed.write("story" + std::to_string(1000 + i) + ".txt", Story("Story " + std::to_string(i)));
        }
        home.WriteLocalSettings();
        MainWindow window;
        window.show();
        window.Start();
        Controls c(window);

        // The operator presses Stop once the third download has shown, while the cycle runs.
        bool stopWasEnabled = false;
        bool replicateWasDisabled = false;
        QTimer operatorHand;
        operatorHand.setInterval(0);
        connect(&operatorHand, &QTimer::timeout, this, [&] {
            if (!c.terminalText().contains(QStringLiteral("Downloading 3 of 400"))) return;
            operatorHand.stop();
            stopWasEnabled = c.stop->isEnabled();
            replicateWasDisabled = !c.replicate->isEnabled();
            Click(c.stop);
        });
        operatorHand.start();
        Click(c.replicate);
        QVERIFY(WaitForIdle(window));
        QVERIFY(!operatorHand.isActive());
        QVERIFY(stopWasEnabled);
        QVERIFY(replicateWasDisabled);

        const QString text = c.terminalText();
        QVERIFY2(text.contains(QStringLiteral("The replication was aborted!")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("Downloading 10 of 400")));
        QVERIFY(!text.contains(QStringLiteral("Posting ")));
        const pw::FolderScan cached = pw::ScanFolder(home.TextCache(), "*.txt");
        QVERIFY(cached.ok);
        QVERIFY(cached.files.size() >= 2 && cached.files.size() < 10);
        QVERIFY(home.wirestore.itemFiles().empty());
        // Back to idle: Replicate again, Stop off.
        QVERIFY(c.replicate->isEnabled());
        QVERIFY(!c.stop->isEnabled());

        // The lists were still synchronised: the cached entries show the copied files.
        c.pages->setCurrentWidget(c.cachePage);
        QCOMPARE(c.grid1->model()->rowCount(), static_cast<int>(cached.files.size()));
    }

    // Failing cycles: the alarm shows in the status bar and as a desktop
    // notification, and ends with the next good cycle. A picture of the
    // window with the alarm on is saved in the build folder.
    void statusBarShowsTheLastCycleAndTheAlarm() {
        FeedHome home;
        home.AddStory("alpha.txt", "Alpha", 1);
        home.WriteConfig("UseFtp=0\r\nBaseUrl=" + home.feed.path() + "/missing/\r\nDownloadAudio=0\r\n"
                         "FailedCyclesAlarm=2\r\nWireStorePort=" + home.wirestore.portText() + "\r\n");
        MainWindow window;
        QDateTime now(QDate(2026, 3, 2), QTime(9, 0));
        window.Health().Clock = [&now] { return now; };
        window.resize(1000, 640);
        window.show();
        window.Start();
        Controls c(window);
        auto* status = window.findChild<QLabel*>(QStringLiteral("HealthStatus"));
        auto* alarm = window.findChild<QLabel*>(QStringLiteral("HealthAlarm"));
        QVERIFY(status && alarm);
        QCOMPARE(status->text(), QStringLiteral("No cycle yet | Automatic cycles off | Today 0 stories, 0 clips, "
                                                "0 failures | No new story since 09:00"));
        QVERIFY(alarm->isHidden());

        for (int minute : {5, 10}) {
            now = QDateTime(QDate(2026, 3, 2), QTime(9, minute));
            Click(c.replicate);
            QVERIFY(WaitForIdle(window));
        }
        QCOMPARE(status->text(), QStringLiteral("Last cycle 09:10: replication failed | Automatic cycles off | "
                                                "Today 0 stories, 0 clips, 2 failures | No new story since 09:00"));
        QVERIFY(alarm->isVisible());
        QCOMPARE(alarm->text(), QStringLiteral("ALARM: 2 failed cycles in a row"));
        QCOMPARE(window.Notifier().Showing(QStringLiteral("failing-cycles")),
                 QStringLiteral("Plumwire: Alarm: 2 cycles in a row have failed."));
        QVERIFY(c.terminalText().contains(QStringLiteral("Alarm: 2 cycles in a row have failed.")));
        const QString picture = BuildFolderFile(QStringLiteral("main_window_alarm.png"));
        QFile::remove(picture);
        QVERIFY2(window.grab().save(picture), qPrintable(picture));
        qInfo("saved %s", qPrintable(picture));

        // The feed is back: the story is posted, the alarm ends and its notification is withdrawn.
        // Every story is a flash here (no code map: the posted priority is "?").
        home.WriteConfig("UseFtp=0\r\nBaseUrl=" + home.feed.path() + "/\r\nDownloadAudio=0\r\nFlashPriorities=?\r\n"
                         "FailedCyclesAlarm=2\r\nWireStorePort=" + home.wirestore.portText() + "\r\n");
        QVERIFY(window.Engine().Settings().LoadFromFile(home.ConfigPath()));
        window.Engine().ApplySettings();
        now = QDateTime(QDate(2026, 3, 2), QTime(9, 15));
        Click(c.replicate);
        QVERIFY(WaitForIdle(window));
        QCOMPARE(status->text(), QStringLiteral("Last cycle 09:15: 1 story, 0 clips posted | Automatic cycles off | "
                                                "Today 1 story, 0 clips, 2 failures | Last new story 0 min ago"));
        QVERIFY(alarm->isHidden());
        QCOMPARE(window.Notifier().Showing(QStringLiteral("failing-cycles")), QString());
        QVERIFY2(window.Notifier().Showing(QStringLiteral("flash")).startsWith(QStringLiteral("Flash: A Alpha")),
                 qPrintable(window.Notifier().Showing(QStringLiteral("flash"))));
        QVERIFY(c.terminalText().contains(QStringLiteral("Alarm ended: a cycle succeeded.")));
    }

    void closingDuringAPostShowsTheStoryAndStaysResponsive() {
        // The store takes the first story and never answers. Each window is
        // closed while that story is in flight: the first is left to finish
        // (its 5 s time-out), the second, with a 120 s time-out, is cancelled.
        for (const bool cancel : {false, true}) {
            apptest::HomeFixture home;
            pwtest::TempDir feed;
            pwtest::WireStoreServer store({"--at", "Post:Now=silent"});
            const std::string path = feed.write("alpha.txt", Story("Alpha"));
            home.WriteConfig("UseFtp=0\r\nBaseUrl=" + feed.path() + "/\r\nDownloadAudio=0\r\nWireStorePort=" +
                             store.portText() + "\r\nConnectTimeOut=5\r\nDataTimeout=" + (cancel ? "120" : "5") + "\r\n");
            MainWindow window;
            window.show();
            window.Start();
            Controls c(window);
            Click(c.replicate);
            QTRY_VERIFY_WITH_TIMEOUT(!window.Engine().StoryInFlight().empty(), 20000);

            QVERIFY(!window.close());  // returns without waiting, the window stays
            QVERIFY(window.isVisible());
            auto* wait = window.findChild<QDialog*>(QStringLiteral("ExitWaitDlg"));
            QVERIFY(wait != nullptr && wait->isVisible());
            const QString shown = wait->findChild<QLabel*>(QStringLiteral("StoryInFlightLabel"))->text();
            QVERIFY2(shown.contains(QStringLiteral("\"alpha.txt\"")), qPrintable(shown));
            // The event loop keeps running: the pages still switch.
            c.pages->setCurrentWidget(c.cachePage);
            QTest::qWait(300);
            QCOMPARE(c.grid1->model()->rowCount(), 1);
            QVERIFY(window.isVisible());

            if (cancel) Click(wait->findChild<QPushButton*>(QStringLiteral("CancelPostingBtn")));
            QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
            // "Post:Now" went out and no reply came: the store may hold it.
            QVERIFY(c.terminalText().contains(QStringLiteral("Item \"alpha.txt\" is unconfirmed: ")));
            QCOMPARE(c.terminalText().contains(QStringLiteral("Posting item \"alpha.txt\" cancelled at exit.")), cancel);
            // Unconfirmed: no date, never posted again by itself (Post again does).
            const apptest::CacheEntry entry =
                apptest::FindCacheEntry(apptest::ReadCacheList(home.home.file("Qr4TextCacheList.csv")), "alpha.txt");
            QCOMPARE(entry.name, std::string("alpha.txt"));
            QCOMPARE(entry.posted, 0.0);
            QCOMPARE(entry.attempts, static_cast<int>(TCaptureEngine::kUnconfirmedAttempts));
            QVERIFY(store.itemFiles().empty());
        }
    }

    void closingDuringAPostWaitsForItAndKeepsItsOutcome() {
        FeedHome home;
        // Every reply waits: the post is still in flight when the window closes.
        pwtest::WireStoreServer slow({"--delay-ms", "150"});
        for (int i = 0; i < 3; ++i) home.AddStory("s" + std::to_string(i) + ".txt", "S" + std::to_string(i), 1 + i);
        home.WriteConfig("UseFtp=0\r\nBaseUrl=" + home.feed.path() + "/\r\nDownloadAudio=0\r\nWireStorePort=" +
                         slow.portText() + "\r\nConnectTimeOut=5\r\nDataTimeout=5\r\n");
        {
            MainWindow window;
            window.show();
            window.Start();
            Controls c(window);
            Click(c.replicate);
            QVERIFY(apptest::WaitUntil([&] { return c.terminalText().contains(QStringLiteral("Posting item \"")); }));
            QVERIFY(slow.itemFiles().empty());
            // Closed as the operator (or SIGTERM) does; the window may stay a
            // moment to finish the post, but goes.
            window.close();
            QVERIFY(apptest::WaitUntil([&] { return !window.isVisible(); }, 60000));
            QVERIFY(!window.Engine().PostingRunning());
            QCOMPARE(slow.itemFiles().size(), size_t{1});
        }
        // The list holds what the store holds; the stories left count no attempt.
        int posted = 0;
        for (const apptest::CacheEntry& e : apptest::ReadCacheList(home.home.file("Qr4TextCacheList.csv"))) {
            posted += e.posted != 0 ? 1 : 0;
            QCOMPARE(e.attempts, e.posted != 0 ? 1 : 0);
        }
        QCOMPARE(posted, 1);
        QCOMPARE(slow.itemFiles().size(), size_t{1});
    }

    void savesAPictureOfEveryPage() {
        FeedHome home;
        home.AddStory("alpha.txt", "Alpha", 1);
        home.AddStory("bravo.txt", "Bravo", 2);
        home.WriteLocalSettings();
        MainWindow window;
        window.resize(1000, 640);
        window.show();
        window.Start();
        Controls c(window);
        Click(c.replicate);
        QVERIFY(WaitForIdle(window));

        const char* names[] = {"main_window_activity.png", "main_window_cached_entries.png",
                               "main_window_cycle_log.png"};
        for (int page = 0; page < 3; ++page) {
            c.pages->setCurrentIndex(page);
            QCoreApplication::processEvents();
            // What each page shows: the cycle's lines, both stories, the cycle's log entry.
            switch (page) {
                case 0:
                    QVERIFY(c.terminal->isVisible());
                    QVERIFY(c.terminalText().contains(QStringLiteral("Posting to wire completed.")));
                    break;
                case 1:
                    QVERIFY(c.grid1->isVisible());
                    QCOMPARE(c.grid1->model()->rowCount(), 2);
                    QCOMPARE(c.cell(c.grid1, 0, 0), QStringLiteral("bravo.txt"));
                    QCOMPARE(c.cell(c.grid1, 1, 0), QStringLiteral("alpha.txt"));
                    break;
                default:
                    QVERIFY(c.grid2->isVisible());
                    QVERIFY(c.grid2->model()->rowCount() >= 2);
                    QVERIFY(c.memo1->toPlainText().contains(QStringLiteral("Posting to wire completed.")));
                    break;
            }
            const QString path = BuildFolderFile(QString::fromLatin1(names[page]));
            QFile::remove(path);
            const QPixmap picture = window.grab();
            QCOMPARE(picture.size(), window.size());
            QVERIFY2(picture.save(path), qPrintable(path));
            // The saved picture reads back as the window's, not as a blank image.
            const QImage saved(path);
            QCOMPARE(saved.size(), window.size());
            QVERIFY(saved.pixel(0, 0) != saved.pixel(saved.width() / 2, saved.height() / 2) ||
                    saved.pixel(0, 0) != saved.pixel(saved.width() - 1, saved.height() - 1));
            qInfo("saved %s", qPrintable(path));
        }
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_qtest.moc"
