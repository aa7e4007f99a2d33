/*
 * Builds the wait shown while a close waits for the story in flight: a label naming the story, an
 * endless busy bar and a Cancel Posting button. A click disables the button, appends a note to the
 * label and emits CancelRequested. ShowFor then resets the text and enables the button again for
 * the next wait. Escape and the title bar's close go through the same button instead of hiding the
 * dialog.
 */
#include "ui/exit_wait_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ansi_text.h"

ExitWaitDialog::ExitWaitDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ExitWaitDlg"));
    setWindowTitle(QStringLiteral("Closing Plumwire"));
    // Window-modal with show(), not exec(): the main window's input is blocked, but closeEvent can
    // return and the event loop keeps running the engine.
    setWindowModality(Qt::WindowModal);

    story_ = new QLabel(this);
    story_->setObjectName(QStringLiteral("StoryInFlightLabel"));
    story_->setWordWrap(true);
    auto* busy = new QProgressBar(this);
    busy->setRange(0, 0);  // no end known: it lasts until the wire store answers or times out
    busy->setTextVisible(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel Posting"), this);
    cancel_->setObjectName(QStringLiteral("CancelPostingBtn"));
    cancel_->setToolTip(QStringLiteral("Stop waiting for the wire store: the story counts as not posted and is "
                                       "posted again at the next start"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(story_);
    layout->addWidget(busy);
    layout->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, [this] {
        // Disabling the button allows one CancelRequested per showing; reject's click() on the
        // disabled button then does nothing.
        cancel_->setEnabled(false);
        story_->setText(story_->text() + QStringLiteral("\nCancelling..."));
        Q_EMIT CancelRequested();
    });
}

void ExitWaitDialog::ShowFor(const std::string& storyName) {
    story_->setText(QStringLiteral("Finishing the story in flight, \"%1\", before the program closes...")
                        .arg(FromAnsi(storyName)));
    // An earlier cancel left the button disabled.
    cancel_->setEnabled(true);
    show();
    raise();
}

void ExitWaitDialog::reject() {
    // Escape or the title bar's close: the same as Cancel; the dialog stays
    // until the window closes.
    cancel_->click();
}
