#pragma once
// The texts of the audio list result codes (0 and negative).

#include <cstdint>
#include <string>

std::string MediaListErrorText(std::int32_t code);
