#pragma once
// The shared, machine-wide settings folder (used by the debug logger).

#include <string>
#include <string_view>

// The constant product folder name, "Quoria4".
std::string ProductFolderName();
// text with ch appended unless text is empty or already ends with ch.
std::string IncludeTrailingChar(std::string_view text, char ch);
// <ALLUSERSPROFILE>/Quoria4/System/, created when missing; "" when the
// variable is empty or the folder cannot be created. Without the variable
// the program's folder stands in for it.
std::string SharedSystemFolder();
// SharedSystemFolder() + "Settings/", created when missing; "" on failure.
std::string SharedSettingsFolder();
