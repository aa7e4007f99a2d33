// The program's entry: the application, its title and the main window.

#include <QApplication>
#include <QMessageBox>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/headless_runner.h"
#include "app/headless_signals.h"
#include "app/home_commands.h"
#include "ui/error_boundary.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
    // --headless, --help and the like run without any widget or display.
    if (const std::optional<int> status = RunCommandLine(argc, argv)) return *status;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plumwire"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ostrel Plumwire"));

    // One program per home: a second window (or a window beside a service)
    // would post every story twice.
    pw::THomeLock homeLock;
    std::ostringstream refusal;
    if (const int status = TakeHome(homeLock, "plumwire", refusal); status != kExitOk) {
        std::cerr << refusal.str() << std::flush;
        if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
            QMessageBox::critical(nullptr, QStringLiteral("Ostrel Plumwire"), QString::fromStdString(refusal.str()));
        return status;
    }

    MainWindow window;
    // SIGTERM, SIGINT, SIGQUIT and SIGHUP close the window as the operator
    // would: the cycle stops, the story in flight finishes and the lists are saved.
    std::unique_ptr<TStopSignalBridge> stopSignals;
    try {
        stopSignals = std::make_unique<TStopSignalBridge>();
        QObject::connect(stopSignals.get(), &TStopSignalBridge::StopSignal, &window, [&window](int) { window.close(); });
        QObject::connect(stopSignals.get(), &TStopSignalBridge::ReloadSignal, &window, [&window] { window.close(); });
    } catch (const std::exception&) {
        // Without the bridge the signals keep their default action.
    }
    window.show();
    // Start-up errors reach the application's error report; the window stays usable.
    RunGuarded(&window, [&window] { window.Start(); });
    return QApplication::exec();
}
