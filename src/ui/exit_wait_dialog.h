#pragma once
// Shown when the window is closed while a story is being posted: names the
// story the program is finishing and offers to give it up. It does not block:
// the window closes once the engine is idle.

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

class ExitWaitDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExitWaitDialog(QWidget* parent);

    // Shows the dialog (window-modal, without a nested event loop) for the story.
    void ShowFor(const std::string& storyName);

    void reject() override;

Q_SIGNALS:
    // The operator gave up the story in flight.
    void CancelRequested();

private:
    QLabel* story_;
    QPushButton* cancel_;
};
