#pragma once
// The about box: the program's description, version and the date of its file.

#include <QDialog>

class QLabel;

class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);

    // "Version <version> - <date of the program's file>".
    static QString VersionText();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* description_;
    QLabel* version_;
};
