// Drives the real options dialog, its path selection dialog, the audio list
// file dialog and the about box as an operator would, each test from a fresh
// PLUMWIRE_HOME.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <optional>

#include "platform/files.h"
#include "platform/formatsettings.h"
#include "platform/paths.h"
#include "settings/key_value_sections.h"
#include "settings/options_form_logic.h"
#include "settings/scramble.h"
#include "support/temp_dir.h"
#include "ui/about_box.h"
#include "ui/category_map_dialog.h"
#include "ui/options_dialog.h"
#include "ui/path_selection_dialog.h"

namespace {

// Runs action on the next modal dialog of type T once it is open (as the
// operator answers it); gives up after a while so a test never hangs.
template <typename T>
void WhenModal(std::function<void(T*)> action) {
    // The timer has no parent and deletes itself with deleteLater once it acts or gives up. It
    // must be armed before the click that opens the modal: that click blocks inside the modal's
    // own event loop, and only that loop delivers these timeouts.
    auto* timer = new QTimer;
    // After 10000 ms a tick stops polling even though no dialog was found. The action then never
    // runs, and the waiting test goes on to its own checks without the values the action would
    // have set.
    const QDeadlineTimer deadline(10000);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, action] {
        // qobject_cast gives null both when no modal is open and when the active modal is of
        // another type. Two WhenModal calls for different types can therefore be armed together,
        // and each waits for its own dialog.
        T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog == nullptr && !deadline.hasExpired()) return;
        timer->stop();
        timer->deleteLater();
        // The timer is already stopped when the action runs. An action that opens a further modal
        // and blocks in its loop is therefore not entered a second time by this timer.
        if (dialog != nullptr) action(dialog);
    });
    timer->start(20);
}

// Clicks 6 pixels from the left edge at half the height rather than at the centre; a widget 24
// pixels high is clicked at (6, 12).
void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(6, widget->height() / 2)); }

// Ctrl+A selects everything and Delete clears it. The new text then arrives as individual key
// presses, so maxLength and edit signals apply as they would to an operator.
void Retype(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Text that a keyboard layout or input method delivers (beyond ASCII).
void Compose(QLineEdit* edit, const QString& text) {
    // The old text is selected and deleted first, so the commit below replaces the whole field
    // instead of inserting at the cursor.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // The whole string arrives as one input-method commit rather than as key presses, the way a
    // composed or non-ASCII character reaches the edit.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(edit, &commit);
}

// fromStdString reads the bytes as UTF-8, so paths and settings given as std::string compare
// directly with widget text.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Writes the grab as <name>.png beside the test executable. A failed save only returns from this
// helper and marks the test failed; the calling test keeps running.
void SavePng(QWidget* widget, const QString& name) {
    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name + QStringLiteral(".png");
    QVERIFY2(widget->grab().save(path), qPrintable(path));
}

}  // namespace

// Qt Test runs each private slot as a test in declaration order. init runs before every test and
// cleanup after it, so each test starts with a new temporary home, a new dialog, an empty running_
// store and applied_ at zero.
class OptionsDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<pwtest::TempDir> home_;
    // Sets the home environment variable to the temporary directory for one test. It is reset in
    // cleanup after the dialog is gone and before the directory is removed.
    std::unique_ptr<pwtest::ScopedEnv> env_;
    // The settings and category map paths are recomputed in init after the environment variable is
    // set. They are passed to the dialog's constructor there.
    std::string settingsFile_;
    std::string mapFile_;
    // Held by unique_ptr so cleanup can destroy it before the environment and directory it works
    // in are restored and removed.
    std::unique_ptr<OptionsDialog> dialog_;
    // The running program's store, as the main window keeps it, and how often Done applied.
    TQrKeyValueSections running_;
    // Counts calls of the apply callback given in init. A successful Done raises it by one; Cancel
    // and refused saves leave it unchanged.
    int applied_ = 0;

    template <typename T>
    T* Find(const char* name) {
        // A missing object name stops the whole test binary with qFatal; returning null would only
        // crash the caller on first use.
        T* widget = dialog_->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) qFatal("no widget %s", name);
        return widget;
    }

    // Reloads the file on every call, so it reports what Done actually wrote to disk, not what the
    // controls show. The "<no file>" and "<absent>" markers equal no expected value, so a missing
    // file or key shows up in the failed comparison.
    std::string Setting(const char* key) {
        TQrKeyValueSections file;
        if (!file.LoadFromFile(settingsFile_)) return "<no file>";
        return file.HasValue("Plumwire", key) ? file.GetRawValue("Plumwire", key) : "<absent>";
    }

    // Opens the dialog over a settings file holding these lines (none: no file).
    void Open(std::optional<std::string> lines) {
        // With lines, the file gets a [Plumwire] header followed by the CRLF lines, and running_
        // is loaded from it. With nullopt, neither the file nor running_ is touched, so an absent
        // file stays absent.
        if (lines) {
            pw::WriteFileAtomically(settingsFile_, "[Plumwire]\r\n" + *lines);
            running_.LoadFromFile(settingsFile_);
        }
        // Waiting until the window is exposed lets the later mouse clicks at widget coordinates
        // reach it. A failure here returns only from Open.
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    }

private Q_SLOTS:
    // The temporary home and the environment variable come first, then the paths, and the dialog
    // is built last, so everything it reads at construction sees this test's home.
    void init() {
        home_ = std::make_unique<pwtest::TempDir>();
        env_ = std::make_unique<pwtest::ScopedEnv>("PLUMWIRE_HOME", home_->path().c_str());
        settingsFile_ = pw::ChangeFileExt(pw::ExecutablePath(), ".config");
        mapFile_ = pw::ChangeFileExt(pw::ExecutablePath(), ".catmap");
        running_.Clear();
        applied_ = 0;
        // The callback copies the written section into running_, as the main window keeps its
        // store, and counts each application. It captures this, and cleanup destroys the dialog
        // before any other member.
        dialog_ = std::make_unique<OptionsDialog>(settingsFile_, mapFile_, [this](const TQrKeyValueSections& written) {
            options::CopySection(written, running_);
            ++applied_;
        });
    }

    // Teardown runs in reverse order of init: the dialog goes first, then the environment variable
    // is restored, then the temporary directory is removed.
    void cleanup() {
        dialog_.reset();
        env_.reset();
        home_.reset();
    }

    // Checks the dialog straight after construction, before any show: lists, limits, texts and
    // construction values, some of which differ from the first-start values the next test sees.
    void createdWithItsDefaultsAndLists() {
        // Before it has ever opened.
        QCOMPARE(dialog_->windowTitle(), QStringLiteral("Replicate Plumwire Options"));
        // No cycle delay is selected until the dialog is shown, while MaxSize already shows 96k,
        // unlike the 64k of a first start.
        QCOMPARE(Find<QComboBox>("CycleDelay")->currentIndex(), -1);
        QCOMPARE(Find<QComboBox>("MaxSize")->currentText(), QStringLiteral("96k bytes"));
        QCOMPARE(Find<QComboBox>("PriorityCode")->currentText(), QStringLiteral("2"));
        QCOMPARE(Find<QLineEdit>("UserAccount")->text(), QStringLiteral("Anonymous"));
        QCOMPARE(Find<QComboBox>("CategoryCode")->count(), 28);
        QCOMPARE(Find<QComboBox>("CategoryCode")->itemText(20), QStringLiteral("?"));
        QCOMPARE(Find<QComboBox>("PriorityCode")->count(), 8);
        QCOMPARE(Find<QComboBox>("CycleDelay")->itemText(9), QStringLiteral("60 Minutes"));
        QCOMPARE(Find<QComboBox>("MaxSize")->count(), 7);
        auto* rates = Find<QComboBox>("C_QrRateConvertFormat");
        QCOMPARE(rates->count(), 14);
        QCOMPARE(rates->itemText(0), QStringLiteral("8,000 mono"));
        QCOMPARE(rates->itemText(13), QStringLiteral("48,000 stereo"));
        QCOMPARE(Find<QSpinBox>("ConnectTimeOut")->minimum(), 5);
        QCOMPARE(Find<QSpinBox>("DataTimeout")->maximum(), 300);
        QCOMPARE(Find<QLineEdit>("ServiceName")->maxLength(), 42);
        QCOMPARE(Find<QLineEdit>("UserPassword")->echoMode(), QLineEdit::Password);
        Find<QLineEdit>("UserPassword")->setText(QStringLiteral("s3cr"));
        // Password echo masks each character, so the four characters typed give four asterisks.
        QCOMPARE(Find<QLineEdit>("UserPassword")->displayText(), QStringLiteral("****"));  // "*" per character
        QCOMPARE(Find<QLineEdit>("BaseUrl")->toolTip(),
                 QStringLiteral("FTP file path or local/UNC path to the VAD files to be imported"));
        QCOMPARE(Find<QCheckBox>("AutoStartBtn")->text(), QStringLiteral("&Auto Start Replicate"));
        QCOMPARE(Find<QPushButton>("Button1")->text(), QStringLiteral("About"));
        // The additions carry the settings' keys as their names.
        for (const options::TExtraOptionRow& row : options::ExtraOptionRows()) {
            QVERIFY2(dialog_->findChild<QWidget*>(Q(row.Key)) != nullptr, row.Key.c_str());
        }
    }

    void firstStartWritesACompleteFile() {
        Open(std::nullopt);
        QCOMPARE(Find<QComboBox>("CycleDelay")->currentText(), QStringLiteral("10 Minutes"));
        QCOMPARE(Find<QComboBox>("MaxSize")->currentText(), QStringLiteral("64k bytes"));
        QCOMPARE(Find<QComboBox>("C_QrRateConvertFormat")->currentText(), QStringLiteral("22,050 mono"));
        QCOMPARE(Find<QLineEdit>("HostAddress")->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Find<QLineEdit>("WireStorePort")->text(), QStringLiteral("5505"));
        QCOMPARE(Find<QSpinBox>("ConnectTimeOut")->value(), 15);
        QVERIFY(Find<QRadioButton>("UseFtpBtn")->isChecked());
        QVERIFY(Find<QCheckBox>("DownloadAudio")->isChecked());
        QVERIFY(!Find<QLabel>("LoadErrorLabel")->isVisible());
        // grab paints only the current tab, so each page is made current before it is captured.
        for (const char* page : {"SourcePage", "WireStorePage", "AudioPage", "AdditionsPage"}) {
            Find<QTabWidget>("OptionsPages")->setCurrentWidget(Find<QWidget>(page));
            SavePng(dialog_.get(), QStringLiteral("options_dialog_") + QString::fromLatin1(page));
        }

        // The dialog was opened with show, not exec, so Done hides it and sets the result before
        // Click returns.
        Click(Find<QPushButton>("DoneBtn"));
        QVERIFY(!dialog_->isVisible());
        QCOMPARE(dialog_->result(), int(QDialog::Accepted));
        QCOMPARE(applied_, 1);
        // The file stores bare numbers and flags: 10 for "10 Minutes", 64 for "64k bytes", 1 for
        // the FTP radio button.
        QCOMPARE(Setting("CycleDelay"), std::string("10"));
        QCOMPARE(Setting("MaxSize"), std::string("64"));
        QCOMPARE(Setting("UseFtp"), std::string("1"));
        QCOMPARE(Setting("WireStorePort"), std::string("5505"));
        QCOMPARE(Setting("FtpPinnedKey"), std::string(""));
        // running_ changes only through the apply callback, so this confirms the callback received
        // the written section.
        QCOMPARE(running_.GetRawValue("Plumwire", "CycleDelay"), std::string("10"));
    }

    // A delay of 7 is not among the ten listed intervals, so it is inserted as its own item. It
    // goes at index 4 in numeric order, and Done writes 7 back unchanged.
    void anUnlistedCycleDelayIsShownAsItsOwnItemAndWrittenBack() {
        Open("CycleDelay=7\r\nMaxSize=8\r\n");
        auto* delay = Find<QComboBox>("CycleDelay");
        auto* size = Find<QComboBox>("MaxSize");
        QCOMPARE(delay->currentText(), QStringLiteral("7 Minutes"));
        QCOMPARE(delay->itemText(4), QStringLiteral("7 Minutes"));  // in numeric order
        QCOMPARE(size->currentText(), QStringLiteral("8k bytes"));
        Click(Find<QPushButton>("DoneBtn"));
        QCOMPARE(Setting("CycleDelay"), std::string("7"));
        QCOMPARE(Setting("MaxSize"), std::string("8"));
        QCOMPARE(running_.GetRawValue("Plumwire", "CycleDelay"), std::string("7"));

        // Opened again, the operator picks another interval: the own item stays
        // in the list until the file no longer holds its value.
        dialog_->show();
        // Ten listed intervals plus the inserted 7 give 11 items.
        QCOMPARE(delay->count(), 11);
        delay->setFocus();
        // Down from index 4 (7 minutes) moves to index 5, "10 Minutes", the next listed value.
        QTest::keyClick(delay, Qt::Key_Down);
        QCOMPARE(delay->currentText(), QStringLiteral("10 Minutes"));
        Click(Find<QPushButton>("DoneBtn"));
        QCOMPARE(Setting("CycleDelay"), std::string("10"));
        dialog_->show();
        // The file now holds 10, which is listed, so the extra item is gone and the count is back
        // to ten.
        QCOMPARE(delay->count(), 10);
        QCOMPARE(delay->currentText(), QStringLiteral("10 Minutes"));
        QCOMPARE(size->currentText(), QStringLiteral("8k bytes"));
    }

    // Values loaded through LoadFromSettings before opening take precedence over the file. Keys
    // the loaded store lacks fall back to construction values, discarding both the file's values
    // and edits left from a cancelled opening.
    void theOpenersStoreIsShownNotTheFile() {
        // An earlier opening left edits in the controls.
        Open(std::nullopt);
        Retype(Find<QLineEdit>("WireStoreAddress"), QStringLiteral("typed.then.cancelled"));
        // Cancel hides the dialog but leaves "typed.then.cancelled" in the control, which the
        // check below shows is not carried over.
        Click(Find<QPushButton>("CancelBtn"));

        TQrKeyValueSections shown;
        shown.SetValue("Plumwire", "CycleDelay", "15");
        shown.SetValue("Plumwire", "HostAddress", "from.store");
        shown.SetValue("Plumwire", "AudioSiteName", "Store Site");
        // Open writes a file with different values after this call; the assertions that follow
        // show the store's values, not the file's.
        dialog_->LoadFromSettings(shown);
        Open("CycleDelay=7\r\nHostAddress=from.file\r\nWireStorePort=6000\r\n");
        QCOMPARE(Find<QComboBox>("CycleDelay")->currentText(), QStringLiteral("15 Minutes"));
        QCOMPARE(Find<QLineEdit>("HostAddress")->text(), QStringLiteral("from.store"));
        QCOMPARE(Find<QLineEdit>("AudioSiteName")->text(), QStringLiteral("Store Site"));
        // Keys the store lacks show a new dialog's values, neither the file's nor old edits.
        QCOMPARE(Find<QLineEdit>("WireStorePort")->text(), QStringLiteral("5505"));
        QCOMPARE(Find<QLineEdit>("WireStoreAddress")->text(), QStringLiteral("127.0.0.1"));
        Click(Find<QPushButton>("DoneBtn"));
        // Done writes what is displayed, so the file's 7 and from.file are replaced by the store's
        // values.
        QCOMPARE(Setting("CycleDelay"), std::string("15"));
        QCOMPARE(Setting("HostAddress"), std::string("from.store"));
    }

    void doneKeepsWhatTheDialogDoesNotShow() {
        // The file holds things the dialog has no control for: a comment line, PathMap, an unknown
        // key and a second section.
        pw::WriteFileAtomically(settingsFile_,
                                "; written by the station's installer\r\n"
                                "[Plumwire]\r\n"
                                "PathMap=\\\\studio\\lists=/mnt/lists\r\n"
                                "HostAddress=ftp.one\r\n"
                                "FutureKey=keep me\r\n"
                                "\r\n"
                                "[Station]\r\n"
                                "Owner=news desk\r\n");
        // Open(nullopt) leaves this hand-written file exactly as it is.
        Open(std::nullopt);
        Retype(Find<QLineEdit>("HostAddress"), QStringLiteral("ftp.two"));
        Click(Find<QPushButton>("DoneBtn"));
        const std::string text = pw::ReadFileBytes(settingsFile_);
        // rfind with position 0 can match only at the start, so this is a prefix test. The
        // comment, header and key order survive, and only HostAddress's value is changed in place.
        QVERIFY2(text.rfind("; written by the station's installer\r\n[Plumwire]\r\n"
                            "PathMap=\\\\studio\\lists=/mnt/lists\r\nHostAddress=ftp.two\r\nFutureKey=keep me\r\n",
                            0) == 0,
                 text.c_str());
        // The Station section is kept after a blank line, and the file still loads with its Owner
        // value.
        QVERIFY2(text.find("\r\n\r\n[Station]\r\nOwner=news desk\r\n") != std::string::npos, text.c_str());
        QCOMPARE(Setting("PathMap"), std::string("\\\\studio\\lists=/mnt/lists"));
        QCOMPARE(Setting("CycleDelay"), std::string("10"));
        QCOMPARE(Setting("UseFtp"), std::string("1"));
        TQrKeyValueSections file;
        QVERIFY(file.LoadFromFile(settingsFile_));
        QCOMPARE(file.GetRawValue("Station", "Owner"), std::string("news desk"));
    }

    // With UseFtp=0, the FTP account fields become read-only and take the button palette, the path
    // label changes, browsing is enabled and the FTP check boxes are disabled. Switching to FTP
    // reverses this.
    void aFolderSourceGreysTheFtpFields() {
        Open("UseFtp=0\r\nBaseUrl=\\\\server\\feed\r\n");
        auto* host = Find<QLineEdit>("HostAddress");
        auto* label = Find<QLabel>("VADSourcePathLabel");
        auto* browse = Find<QPushButton>("BrowseLocalPathBtn");
        QVERIFY(Find<QRadioButton>("UseLocalBtn")->isChecked());
        for (const char* name : {"HostAddress", "UserAccount", "UserPassword"}) {
            auto* edit = Find<QLineEdit>(name);
            QVERIFY(edit->isReadOnly());
            // Base and Text take the dialog's Button and ButtonText colours, so the read-only
            // fields look greyed while staying readable.
            QCOMPARE(edit->palette().color(QPalette::Base), dialog_->palette().color(QPalette::Button));
            QCOMPARE(edit->palette().color(QPalette::Text), dialog_->palette().color(QPalette::ButtonText));
        }
        QCOMPARE(label->text(), QStringLiteral("&VAD file Path:"));
        QVERIFY(browse->isEnabled());
        QVERIFY(!Find<QCheckBox>("FtpUsePassiveMode")->isEnabled());
        QCOMPARE(Find<QLineEdit>("BaseUrl")->text(), QStringLiteral("\\\\server\\feed"));
        SavePng(dialog_.get(), QStringLiteral("options_dialog_folder_source"));

        // The operator switches to FTP.
        Click(Find<QRadioButton>("UseFtpBtn"));
        // After the switch the host field gets the normal Base colour back and can be typed into.
        QVERIFY(!host->isReadOnly());
        QCOMPARE(host->palette().color(QPalette::Base), dialog_->palette().color(QPalette::Base));
        QCOMPARE(label->text(), QStringLiteral("&VAD FTP Path:"));
        QVERIFY(!browse->isEnabled());
        QVERIFY(Find<QCheckBox>("FtpUseSystemDefaults")->isEnabled());
        Retype(host, QStringLiteral("ftp.agency.test"));
        Click(Find<QPushButton>("DoneBtn"));
        QCOMPARE(Setting("UseFtp"), std::string("1"));
        QCOMPARE(Setting("HostAddress"), std::string("ftp.agency.test"));
    }

    // Checks how stored values the controls cannot show exactly are handled. An unlisted rate
    // falls back to the default entry, and CategoryCode Q selects index 23.
    void theRateTableAndTypedValues() {
        Open("QrAudioRateConvertSampleRate=22025\r\nQrAudioRateConvertSampleChannels=2\r\nCategoryCode=Q\r\n"
             "ConnectTimeOut=1000\r\nServiceName=" + std::string(50, 'S') + "\r\n");
        auto* rates = Find<QComboBox>("C_QrRateConvertFormat");
        QCOMPARE(rates->currentText(), QStringLiteral("22,050 mono"));  // no entry matches
        QCOMPARE(Find<QComboBox>("CategoryCode")->currentIndex(), 23);
        // 1000 is above the spin box maximum of 300, so the box clamps it, and 300 is what Done
        // writes back.
        QCOMPARE(Find<QSpinBox>("ConnectTimeOut")->value(), 300);
        // The line edit only allows 42 typed characters, yet the stored 50-character name is shown
        // and written back whole.
        QCOMPARE(Find<QLineEdit>("ServiceName")->text().size(), 50);  // a longer stored name is never cut

        // The operator picks "44,100 stereo", nine entries further down, and types an account.
        Find<QTabWidget>("OptionsPages")->setCurrentWidget(Find<QWidget>("AudioPage"));
        rates->setFocus();
        // The rate list starts at the fallback "22,050 mono", and nine Down presses reach "44,100
        // stereo". Done then stores it as the rate 44100 and the channel count 2.
        for (int i = 0; i < 9; ++i) QTest::keyClick(rates, Qt::Key_Down);
        QCOMPARE(rates->currentText(), QStringLiteral("44,100 stereo"));
        Click(Find<QCheckBox>("QrAudioRateConvertIncoming"));
        Find<QTabWidget>("OptionsPages")->setCurrentWidget(Find<QWidget>("SourcePage"));
        Retype(Find<QLineEdit>("UserAccount"), QStringLiteral("jdoe"));
        Retype(Find<QLineEdit>("UserPassword"), QStringLiteral("s3cret"));
        Find<QTabWidget>("OptionsPages")->setCurrentWidget(Find<QWidget>("AdditionsPage"));
        Retype(Find<QLineEdit>("FtpPinnedKey"), QStringLiteral("sha256//AbC="));
        Click(Find<QPushButton>("DoneBtn"));

        QCOMPARE(Setting("QrAudioRateConvertSampleRate"), std::string("44100"));
        QCOMPARE(Setting("QrAudioRateConvertSampleChannels"), std::string("2"));
        QCOMPARE(Setting("QrAudioRateConvertIncoming"), std::string("1"));
        QCOMPARE(Setting("CategoryCode"), std::string("Q"));
        QCOMPARE(Setting("ConnectTimeOut"), std::string("300"));
        QCOMPARE(Setting("ServiceName"), std::string(50, 'S'));
        QCOMPARE(Setting("UserAccount"), std::string("jdoe"));
        // The password is not written as plain text. UserKey holds it scrambled with the account
        // name, and unscrambling with the same account recovers it.
        QCOMPARE(UnscrambleText("jdoe", Setting("UserKey")), std::string("s3cret"));
        QCOMPARE(Setting("FtpPinnedKey"), std::string("sha256//AbC="));
    }

    void aPasswordWithoutAccountIsKeyedWithAnonymous() {
        // An empty account stays empty in the field, but the password is scrambled with
        // "Anonymous" as the account.
        Open("UserAccount=\r\n");
        QCOMPARE(Find<QLineEdit>("UserAccount")->text(), QString());
        Retype(Find<QLineEdit>("UserPassword"), QStringLiteral("pw"));
        Click(Find<QPushButton>("DoneBtn"));
        QCOMPARE(UnscrambleText("Anonymous", Setting("UserKey")), std::string("pw"));
        dialog_->show();  // opened again: reads the file back
        QCOMPARE(Find<QLineEdit>("UserPassword")->text(), QStringLiteral("pw"));
    }

    void cancelChangesNothing() {
        // HostAddress is edited and the source is switched to a folder, then Cancel is clicked.
        Open("HostAddress=ftp.one\r\nCycleDelay=30\r\n");
        const std::string before = pw::ReadFileBytes(settingsFile_);
        Retype(Find<QLineEdit>("HostAddress"), QStringLiteral("ftp.two"));
        Click(Find<QRadioButton>("UseLocalBtn"));
        Click(Find<QPushButton>("CancelBtn"));
        QVERIFY(!dialog_->isVisible());
        QCOMPARE(dialog_->result(), int(QDialog::Rejected));
        // The file is compared byte for byte, and the callback did not run.
        QCOMPARE(pw::ReadFileBytes(settingsFile_), before);
        QCOMPARE(applied_, 0);
        // Opened again, it shows the file, not the abandoned edits.
        dialog_->show();
        QCOMPARE(Find<QLineEdit>("HostAddress")->text(), QStringLiteral("ftp.one"));
        // The file has no UseFtp key, so reopening shows the FTP default again despite the radio
        // button clicked before Cancel.
        QVERIFY(Find<QRadioButton>("UseFtpBtn")->isChecked());
        QCOMPARE(Find<QComboBox>("CycleDelay")->currentText(), QStringLiteral("30 Minutes"));
    }

    void aSettingsFileThatCannotBeWrittenIsReportedAndKept() {
        Open("HostAddress=ftp.one\r\n");
        const std::string before = pw::ReadFileBytes(settingsFile_);
        Retype(Find<QLineEdit>("HostAddress"), QStringLiteral("ftp.two"));
        QString shown;
        // Armed before Done, because the error box runs its own event loop inside that click.
        WhenModal<QMessageBox>([&shown](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        // The disk "fills up": a file size limit fails the write, also for root.
        struct rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 100;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        Click(Find<QPushButton>("DoneBtn"));
        // The old limit and handler are restored right after the click, so the second Done below
        // can write the file.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);

        // The message names the settings file path in quotes.
        QVERIFY2(shown.startsWith(QStringLiteral("Unable to save the settings to \"") + Q(settingsFile_) +
                                  QStringLiteral("\"!")),
                 qPrintable(shown));
        // The refused save leaves the original bytes and does not run the callback.
        QCOMPARE(pw::ReadFileBytes(settingsFile_), before);
        QCOMPARE(applied_, 0);
        // The dialog stays open with what was typed; a second Done succeeds.
        QVERIFY(dialog_->isVisible());
        QCOMPARE(Find<QLineEdit>("HostAddress")->text(), QStringLiteral("ftp.two"));
        Click(Find<QPushButton>("DoneBtn"));
        QCOMPARE(Setting("HostAddress"), std::string("ftp.two"));
        QCOMPARE(applied_, 1);
    }

    void textTheSettingsFileCannotKeepIsRefused() {
        // The file's text is read as Windows-1252, so the single byte shows as é.
        Open("AudioSiteName=Caf\xE9\r\n");  // Windows-1252 bytes in the file
        auto* site = Find<QLineEdit>("AudioSiteName");
        QCOMPARE(site->text(), QString::fromUtf8("Caf\u00e9"));
        const std::string before = pw::ReadFileBytes(settingsFile_);
        Compose(site, QString::fromUtf8("\u0141\u00f3d\u017a"));  // "Łódź": Ł and ź are not in Windows-1252
        QString shown;
        WhenModal<QMessageBox>([&shown](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        // Done refuses text the file's encoding cannot hold: it names the key in its message,
        // keeps the dialog open on the page with that field and leaves the file unchanged.
        Click(Find<QPushButton>("DoneBtn"));
        QVERIFY2(shown.contains(QStringLiteral("AudioSiteName")), qPrintable(shown));
        QVERIFY(dialog_->isVisible());
        QCOMPARE(Find<QTabWidget>("OptionsPages")->currentWidget(), Find<QWidget>("AudioPage"));
        QCOMPARE(pw::ReadFileBytes(settingsFile_), before);
        Compose(site, QString::fromUtf8("Z\u00fcrich"));  // in Windows-1252
        Click(Find<QPushButton>("DoneBtn"));
        // The ü is written as the single byte 0xFC, not as UTF-8.
        QCOMPARE(Setting("AudioSiteName"), std::string("Z\xFCrich"));
    }

    void anUnreadableSettingsFileIsSaidSo() {
        Open(std::nullopt);
        // Hidden so that the next show loads the settings file again.
        dialog_->hide();
        // Opening works, reading fails with EIO, for root too: the process's
        // own memory read at address 0.
        QCOMPARE(::symlink("/proc/self/mem", settingsFile_.c_str()), 0);
        dialog_->show();
        // The load error label appears and names the path instead of the dialog silently showing
        // defaults.
        QVERIFY(Find<QLabel>("LoadErrorLabel")->isVisible());
        QVERIFY(Find<QLabel>("LoadErrorLabel")->text().contains(Q(settingsFile_)));
        // Done cannot keep what it cannot read: it says so and the file stays.
        QString shown;
        WhenModal<QMessageBox>([&shown](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        Click(Find<QPushButton>("DoneBtn"));
        QVERIFY2(shown.startsWith(QStringLiteral("Unable to save the settings")), qPrintable(shown));
        QVERIFY(dialog_->isVisible());
        // Done refuses to save and leaves the link in place.
        QVERIFY(QFileInfo(Q(settingsFile_)).isSymLink());  // not replaced
    }

    void editsSurviveTheDialogsItOpens() {
        // The folder is created under the temporary home so the path dialog has an existing folder
        // to start from.
        const std::string feed = home_->file("feed");
        QVERIFY(pw::ForceDirectories(feed));
        Open("UseFtp=0\r\nBaseUrl=" + feed + "\r\n");
        Retype(Find<QLineEdit>("AudioSiteName"), QStringLiteral("typed before"));

        // About, then the path selection dialog with "New Path".
        QString aboutTitle, aboutVersion;
        // The About box opens modally from the options dialog; its title, version label and OK
        // button are checked, then it is closed.
        WhenModal<AboutBox>([&](AboutBox* box) {
            aboutTitle = box->windowTitle();
            aboutVersion = box->findChild<QLabel*>(QStringLiteral("VersionLabel"))->text();
            SavePng(box, QStringLiteral("about_box"));
            Click(box->findChild<QPushButton*>(QStringLiteral("OkBtn")));
        });
        Click(Find<QPushButton>("Button1"));
        QCOMPARE(aboutTitle, QStringLiteral("About ") + QApplication::applicationDisplayName());
        QVERIFY2(aboutVersion.startsWith(QStringLiteral("Version ")) && aboutVersion.contains(QStringLiteral(" - ")),
                 qPrintable(aboutVersion));

        QString shownPath, createdPath;
        bool okEnabledOnNothing = true;
        // The inner WhenModal is armed inside this action, before NewPathBtn is clicked, because
        // that click blocks in the input dialog's loop. Until the input dialog opens, the path
        // dialog is the active modal, and the cast fails.
        WhenModal<PathSelectionDialog>([&](PathSelectionDialog* paths) {
            shownPath = paths->findChild<QLabel*>(QStringLiteral("PathLabel"))->text();
            SavePng(paths, QStringLiteral("path_selection_dialog"));
            WhenModal<QInputDialog>([](QInputDialog* ask) {
                QCOMPARE(ask->windowTitle(), QStringLiteral("Create Directory Path"));
                QCOMPARE(ask->labelText(), QStringLiteral("Enter Path Name"));
                // "new/sub" is taken relative to the shown folder, and both levels are created on
                // disk.
                QTest::keyClicks(ask->findChild<QLineEdit*>(), QStringLiteral("new/sub"));
                ask->accept();
            });
            Click(paths->findChild<QPushButton*>(QStringLiteral("NewPathBtn")));
            createdPath = paths->findChild<QLabel*>(QStringLiteral("PathLabel"))->text();
            Click(paths->findChild<QPushButton*>(QStringLiteral("OkBtn")));
        });
        Click(Find<QPushButton>("BrowseLocalPathBtn"));
        // The path dialog opens at the current BaseUrl, and its OK puts the created folder back
        // into BaseUrl.
        QCOMPARE(shownPath, Q(feed));
        QCOMPARE(createdPath, Q(feed + "/new/sub"));
        QVERIFY(pw::DirectoryExists(feed + "/new/sub"));
        QCOMPARE(Find<QLineEdit>("BaseUrl")->text(), Q(feed + "/new/sub"));
        // The text typed before either modal opened survives both.
        QCOMPARE(Find<QLineEdit>("AudioSiteName")->text(), QStringLiteral("typed before"));

        // A path that is no folder: nothing selected, OK and New Path disabled.
        PathSelectionDialog paths;
        // For a path that is not a folder nothing is selected: GetPath returns an empty string and
        // both buttons are disabled, until an existing folder is set.
        paths.SetPath(home_->file("missing"));
        okEnabledOnNothing = paths.findChild<QPushButton*>(QStringLiteral("OkBtn"))->isEnabled();
        QVERIFY(!okEnabledOnNothing);
        QVERIFY(!paths.findChild<QPushButton*>(QStringLiteral("NewPathBtn"))->isEnabled());
        QCOMPARE(paths.GetPath(), std::string());
        paths.SetPath(feed);
        QCOMPARE(paths.GetPath(), feed);

        // Done writes the path chosen in the dialog and the earlier typed name.
        Click(Find<QPushButton>("DoneBtn"));
        QCOMPARE(Setting("BaseUrl"), feed + "/new/sub");
        QCOMPARE(Setting("AudioSiteName"), std::string("typed before"));
    }

    void theAboutBoxShowsTheDateInTheShortDateFormat() {
        // The format settings are shared by the whole process, so the old format is restored
        // immediately after VersionText reads it.
        pw::FormatSettings& format = pw::DefaultFormatSettings();
        const std::string before = format.ShortDateFormat;
        format.ShortDateFormat = "dd.mm.yyyy";
        const QString version = AboutBox::VersionText();
        format.ShortDateFormat = before;
        // The version text must end with " - " and a date in the dotted two-two-four digit form
        // that was set.
        const QRegularExpression dotted(QStringLiteral("^Version .+ - \\d\\d\\.\\d\\d\\.\\d{4}$"));
        QVERIFY2(dotted.match(version).hasMatch(), qPrintable(version));
    }

    void aFolderThatCannotBeCreatedIsReported() {
        // A plain file where the new path's first level should go makes the directory creation
        // fail.
        const std::string blocker = home_->write("file-not-folder", "x");
        QString error;
        PathSelectionDialog paths;
        paths.SetPath(home_->path());
        paths.show();
        // Both timers are armed before the click. The QMessageBox one ignores the input dialog
        // because the cast fails, and acts only when the error box opens.
        WhenModal<QInputDialog>([](QInputDialog* ask) {
            QTest::keyClicks(ask->findChild<QLineEdit*>(), QStringLiteral("file-not-folder/below"));
            ask->accept();
        });
        WhenModal<QMessageBox>([&error](QMessageBox* box) {
            error = box->text();
            box->accept();
        });
        Click(paths.findChild<QPushButton*>(QStringLiteral("NewPathBtn")));
        // QTRY_COMPARE keeps processing events until the message has been read. The path
        // afterwards is still the starting folder.
        QTRY_COMPARE(error, QStringLiteral("Unable to create new directory path!"));
        QCOMPARE(paths.GetPath(), home_->path());
    }

    void theAudioListIsChosenInAFileDialog() {
        Open(std::nullopt);
        Find<QTabWidget>("OptionsPages")->setCurrentWidget(Find<QWidget>("AudioPage"));
        // The current name's folder, the temporary home, is where the chosen file ends up below.
        Retype(Find<QLineEdit>("AudioListName"), Q(home_->file("old.nal")));
        QString title;
        QStringList filters;
        WhenModal<QFileDialog>([&](QFileDialog* files) {
            title = files->windowTitle();
            filters = files->nameFilters();
            // The file name field is looked up by this object name; if it is not found, QVERIFY
            // only returns from this action.
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name != nullptr);
            name->clear();
            QTest::keyClicks(name, QStringLiteral("station"));
            // Only "station" is typed, and the resulting name ends in ".nal" inside the folder of
            // the earlier name.
            QTest::keyClick(name, Qt::Key_Return);
        });
        Click(Find<QPushButton>("SpeedButton1"));
        QCOMPARE(title, QStringLiteral("Select Quoria4 Audio List"));
        QCOMPARE(filters, (QStringList{QStringLiteral("Quoria4 Audio List (*.nal)"), QStringLiteral("All Files (*)")}));
        QCOMPARE(Find<QLineEdit>("AudioListName")->text(), Q(home_->file("station.nal")));

        // Cancelled: the name stays.
        WhenModal<QFileDialog>([](QFileDialog* files) { files->reject(); });
        // The file dialog is rejected, and the earlier name is kept.
        Click(Find<QPushButton>("SpeedButton1"));
        QCOMPARE(Find<QLineEdit>("AudioListName")->text(), Q(home_->file("station.nal")));
    }

    void theCategoryMapGetsTheWireStoreTyped() {
        pw::WriteFileAtomically(mapFile_, "");  // an empty map file: nothing to warn about
        Open(std::nullopt);
        Find<QTabWidget>("OptionsPages")->setCurrentWidget(Find<QWidget>("WireStorePage"));
        // The address and port are typed but not saved; the map dialog must receive these unsaved
        // values.
        Retype(Find<QLineEdit>("WireStoreAddress"), QStringLiteral("10.0.0.9"));
        Retype(Find<QLineEdit>("WireStorePort"), QStringLiteral("6001"));
        TWireCaptureSettings given;
        std::string givenMap;
        WhenModal<CategoryMapDialog>([&](CategoryMapDialog* maps) {
            given = maps->Editor().Settings();
            givenMap = maps->Editor().MapFileName();
            Click(maps->findChild<QPushButton*>(QStringLiteral("CancelBtn")));
        });
        Click(Find<QPushButton>("MapCategoriesBtn"));
        QCOMPARE(given.Address, std::string("10.0.0.9"));
        QCOMPARE(given.Port, std::string("6001"));
        // The three timeouts the map dialog receives are each 45.
        QCOMPARE(given.ConnectTimeout, 45);
        QCOMPARE(given.SendTimeout, 45);
        QCOMPARE(given.ReceiveTimeout, 45);
        QCOMPARE(givenMap, mapFile_);
        // Cancelling the map dialog returns to the options dialog, which is still open with the
        // typed port.
        QVERIFY(dialog_->isVisible());
        QCOMPARE(Find<QLineEdit>("WireStorePort")->text(), QStringLiteral("6001"));
    }
};

// Creates the QApplication and runs every test slot. The .moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(OptionsDialogTest)
#include "options_dialog_qtest.moc"
