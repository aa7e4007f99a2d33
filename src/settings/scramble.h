#pragma once
// Scrambling of the stored FTP password: a text of upper-case hexadecimal
// digits that only the same scramble key (the user account name) turns back
// into the password.

#include <string>
#include <string_view>

std::string ScrambleText(std::string_view scrambleKey, std::string_view plain);
// "" for any text that is not well formed or whose check field does not match
// (a different key): never a password of junk bytes.
std::string UnscrambleText(std::string_view scrambleKey, std::string_view stored);
