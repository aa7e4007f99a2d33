#pragma once
// Requests to post cached stories again, left in the home by
// "plumwire --repost NAME..." for the program that runs there (now or later):
// one name per line in a small file, taken under a kernel file lock so that a
// request written while the program reads is never lost.

#include <functional>
#include <string>
#include <vector>

// Appends names to the request file, durably; throws pw::EFileError.
void AppendPostAgainRequests(const std::string& path, const std::vector<std::string>& names);
// Hands every request in the file to apply, then empties the file: a request
// is dropped only once apply has returned (an error leaves them all in place).
void TakePostAgainRequests(const std::string& path,
                           const std::function<void(const std::vector<std::string>& names)>& apply);
