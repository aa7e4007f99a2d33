#pragma once
// The system keeps its texts as Windows-1252 bytes; widgets show Unicode.
// These convert at the edge of a dialog.

#include <QString>
#include <string>
#include <string_view>

#include "platform/codepage.h"

inline QString FromAnsi(std::string_view text) { return QString::fromStdString(pw::AnsiToUtf8(text)); }
inline std::string ToAnsi(const QString& text) { return pw::Utf8ToAnsi(text.toStdString()); }
// Whether every character of text has a Windows-1252 byte (else ToAnsi turns it into "?").
inline bool IsAnsiText(const QString& text) { return FromAnsi(ToAnsi(text)) == text; }
