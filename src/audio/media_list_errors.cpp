/*
 * Turns audio list result codes into fixed messages for display.
 */
#include "audio/media_list_errors.h"

// The failure codes of the updater's Open (-1, -9, -4 and -2) read here as an invalid list, a list
// without a valid header, a list that could not be read and a server that cannot reach the list.
std::string MediaListErrorText(std::int32_t code) {
    switch (code) {
        // Success gives an empty text, so a non-empty result always marks a failure.
        case 0:
            return "";
        case -1:
            return "The media list is invalid and can not be accessed!";
        case -2:
            return "The server is unable to access the media list at this time!";
        case -3:
            return "The media list could not be written to!";
        case -4:
            return "The media list could not be read!";
        case -5:
            return "The media list could not be scanned!";
        case -6:
            return "The total size of the media list is to large to be created!";
        case -7:
            return "The operation was aborted!";
        case -8:
            return "The media list could not be accessed!";
        case -9:
            return "The media list is does not have a valid header!";
        case -10:
            return "The specified audio clip does not exist in the media list!";
        case -11:
            return "The information provided in not valid for the request!";
        case -12:
            return "The audio clip is to large to be filed!";
        case -13:
            return "The total number of entries for the media list is to large!";
        case -14:
            return "The audio list has reached its maximum capacity!";
        case -15:
            return "There are no audio entries in the media list!";
        case -16:
            return "The specified position is not valid!";
        case -17:
            return "The request could not be performed because the media list is in use!";
        case -18:
            return "A hold on the audio clip prevents the request from being performed!";
        case -19:
            return "The selected audio clip is not currently recording";
        case -20:
            return "The selected audio clip is recording!";
        case -21:
            return "Unable to remove one or more attachments to the audio clip!";
        case -22:
            return "The specified number of audio channels is not valid!";
        // Every code outside 0 to -22, positive codes included, gets the same generic
        // unknown-error text.
        default:
            return "An unknow error has occured!";
    }
}
