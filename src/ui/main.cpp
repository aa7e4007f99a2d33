// The program's entry: the application, its title and the main window.

#include <QApplication>

#include "app/headless_runner.h"
#include "ui/error_boundary.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
    // --headless, --help and the like run without any widget or display.
    if (const std::optional<int> status = RunCommandLine(argc, argv)) return *status;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plumwire"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ostrel Plumwire"));

    MainWindow window;
    window.show();
    // Start-up errors reach the application's error report; the window stays usable.
    RunGuarded(&window, [&window] { window.Start(); });
    return QApplication::exec();
}
