/*
 * Reports an error caught by RunGuarded or by the engine. It rethrows the exception_ptr to read a
 * std::exception's message, keeps "Unknown error" for any other thrown type, and writes the text
 * to stderr and to a critical message box.
 */
#include "ui/error_boundary.h"

#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <stdexcept>

#include "platform/codepage.h"

void ReportApplicationError(QWidget* parent, const std::exception_ptr& error) {
    std::string text = "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "plumwire: %s\n", text.c_str());
    // Only the box's copy goes through AnsiToUtf8; stderr gets the message bytes as they are.
    QMessageBox::critical(parent, QStringLiteral("Ostrel Plumwire"), QString::fromStdString(pw::AnsiToUtf8(text)));
}
