#include "ui/audio_list_file_dialog.h"

#include <QFileInfo>

#include "platform/paths.h"

AudioListFileDialog::AudioListFileDialog(QWidget* parent) : QFileDialog(parent) {
    setObjectName(QStringLiteral("AudioListFileDialog"));
    setWindowTitle(QStringLiteral("Select Quoria4 Audio List"));
    setNameFilters({QStringLiteral("Quoria4 Audio List (*.nal)"), QStringLiteral("All Files (*)")});
    setDefaultSuffix(QStringLiteral("nal"));
    setAcceptMode(QFileDialog::AcceptOpen);
    // The list may be named before the audio system has made it.
    setFileMode(QFileDialog::AnyFile);
    // The same dialog everywhere (and one that tests can drive).
    setOption(QFileDialog::DontUseNativeDialog, true);
}

std::string AudioListFileDialog::Choose(const std::string& current) {
    const QString local = QFile::decodeName(QByteArray::fromStdString(pw::ToLocalSeparators(current)));
    if (!local.isEmpty()) {
        const QFileInfo info(local);
        if (info.dir().exists()) {
            setDirectory(info.absolutePath());
            selectFile(info.fileName());
        }
    }
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty()) return {};
    return QFile::encodeName(selectedFiles().front()).toStdString();
}
