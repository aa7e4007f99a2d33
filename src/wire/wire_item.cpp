/*
 * Builds the header text block for a story, stamped with the current moment rather than ItemDate.
 */
#include "wire/wire_item.h"

#include "platform/formatsettings.h"

TWireItemObject::TWireItemObject() : ItemDate(pw::Now()) {}

void TWireItemObject::FormatHeader(std::string& text) const {
    // The story number is right-aligned in a field of four characters.
    std::string number = pw::IntToStr(StoryNumber);
    // Example: story number 42 becomes "  42"; a number of four or more digits is left as it is.
    if (number.size() < 4) number.insert(0, 4 - number.size(), ' ');

    const pw::TDateTime now = pw::Now();
    text.clear();
    text += " Service: " + Service + "\r\n";
    text += " Story Number: " + number + "\r\n";
    text += " Key Words: " + KeyWords + "\r\n";
    text += " Dept Code: " + Category + "  Priority: " + Priority + "\r\n";
    text += " Version: " + Version + "\r\n";
    text += " Date: " + pw::DateToStr(now) + "   " + pw::TimeToStr(now) + "\r\n";
    text += "\r\n";
}
