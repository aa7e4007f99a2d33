#pragma once
// The file dialog that picks the station's audio list file (".nal").

#include <QFileDialog>
#include <string>

class AudioListFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit AudioListFileDialog(QWidget* parent = nullptr);

    // Shows the dialog, starting beside the current file when there is one.
    // The chosen file's path as the file system's bytes; "" when cancelled.
    std::string Choose(const std::string& current);
};
