// Starts the real main window headless and checks what the operator sees first.

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include "support/temp_dir.h"
#include "ui/main_window.h"

class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsWithoutSettingsFile() {
        pwtest::TempDir home;
        pwtest::ScopedEnv env("PLUMWIRE_HOME", home.path().c_str());
        MainWindow window;
        window.show();
        window.Start();

        QCOMPARE(window.windowTitle(), QStringLiteral("Ostrel Plumwire"));
        auto* replicate = window.findChild<QPushButton*>(QStringLiteral("ReplicateBtn"));
        auto* stop = window.findChild<QPushButton*>(QStringLiteral("StopBtn"));
        auto* options = window.findChild<QPushButton*>(QStringLiteral("OptionsBtn"));
        auto* autoBox = window.findChild<QCheckBox*>(QStringLiteral("AutoReplicateBtn"));
        auto* progress = window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
        auto* pages = window.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
        auto* terminal = window.findChild<QPlainTextEdit*>(QStringLiteral("SimpleTerminal1"));
        QVERIFY(replicate && stop && options && autoBox && progress && pages && terminal);

        QCOMPARE(replicate->text(), QStringLiteral("&Replicate"));
        QVERIFY(!replicate->isEnabled());
        QVERIFY(!stop->isEnabled());
        QVERIFY(options->isEnabled());
        QVERIFY(!autoBox->isChecked());
        QCOMPARE(progress->value(), 0);
        QCOMPARE(pages->count(), 3);
        QCOMPARE(pages->tabText(0), QStringLiteral("Activity"));
        QCOMPARE(pages->tabText(1), QStringLiteral("Cached Entries"));
        QCOMPARE(pages->tabText(2), QStringLiteral("Cycle Log"));
        QVERIFY(terminal->toPlainText().contains(QStringLiteral("could not be accessed or is invalid!")));
    }

    void startsWithSettingsAndAutoStart() {
        pwtest::TempDir home;
        pwtest::ScopedEnv env("PLUMWIRE_HOME", home.path().c_str());
        home.write("main_window_qtest.config", "[Plumwire]\r\nAutoStart=1\r\n");
        MainWindow window;
        window.show();
        window.Start();

        auto* replicate = window.findChild<QPushButton*>(QStringLiteral("ReplicateBtn"));
        auto* stop = window.findChild<QPushButton*>(QStringLiteral("StopBtn"));
        auto* autoBox = window.findChild<QCheckBox*>(QStringLiteral("AutoReplicateBtn"));
        QVERIFY(replicate->isEnabled());
        QVERIFY(!stop->isEnabled());
        QVERIFY(autoBox->isChecked());
        QVERIFY(window.Form().Timer1().Running());

        // The operator unchecks Auto Replicate: the timer stops.
        QTest::mouseClick(autoBox, Qt::LeftButton, {}, QPoint(5, autoBox->height() / 2));
        QVERIFY(!autoBox->isChecked());
        QVERIFY(!window.Form().Timer1().Enabled());
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_qtest.moc"
