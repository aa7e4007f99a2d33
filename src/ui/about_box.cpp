/*
 * Builds a dialog with an enlarged bold product label, the wrapped description, a version label
 * and an OK button that accepts. The title, the product label and the version text are filled in
 * each time the box is shown, from the application's display name and the program file's date, so
 * changes made after construction still appear.
 */
#include "ui/about_box.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/formatsettings.h"
#include "ui/ansi_text.h"

#ifndef PLUMWIRE_VERSION
// Used when the build defines no version string.
#define PLUMWIRE_VERSION "0.0"
#endif

namespace {

const char kFileDescription[] = "Plumwire news capture: agency feeds to the wire store and the audio list";

}  // namespace

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    auto* layout = new QVBoxLayout(this);
    auto* product = new QLabel(this);
    product->setObjectName(QStringLiteral("ProductName"));
    QFont bold = product->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 4);
    product->setFont(bold);
    description_ = new QLabel(QString::fromLatin1(kFileDescription), this);
    description_->setObjectName(QStringLiteral("FileDescription"));
    description_->setWordWrap(true);
    version_ = new QLabel(this);
    version_->setObjectName(QStringLiteral("VersionLabel"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OkBtn"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    layout->addWidget(product);
    layout->addWidget(description_);
    layout->addWidget(version_);
    layout->addStretch(1);
    layout->addWidget(buttons);
    setMinimumWidth(380);
}

QString AboutBox::VersionText() {
    // The program's own file (PLUMWIRE_HOME moves its data, not the program).
    // Its date in the short date format of the program's settings.
    pw::FileInfo program;
    // Asks for the running executable's file info. Its last write time is moved from UTC to local
    // time and formatted, comes back as 1252 bytes and is converted. A failed lookup gives
    // "unknown date" instead.
    const QString date = pw::GetFileInfo(QCoreApplication::applicationFilePath().toStdString(), program)
                             ? FromAnsi(pw::DateToStr(pw::UtcToLocal(program.lastWriteUtc)))
                             : QStringLiteral("unknown date");
    return QStringLiteral("Version ") + QStringLiteral(PLUMWIRE_VERSION) + QStringLiteral(" - ") + date;
}

void AboutBox::showEvent(QShowEvent* event) {
    // The application's title may be set after the box is made.
    const QString title = QApplication::applicationDisplayName();
    setWindowTitle(QStringLiteral("About ") + title);
    // The product label is found by object name, as no member points to it.
    findChild<QLabel*>(QStringLiteral("ProductName"))->setText(title);
    version_->setText(VersionText());
    QDialog::showEvent(event);
}
