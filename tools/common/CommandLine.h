#pragma once

// Reading numbers given on a command line, shared by selvane-host and selvane-snapshot.

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace commandline
{
// The number a text stands for when the whole text is one finite number (no leading blanks, no
// trailing characters); nothing otherwise.
inline std::optional<double> parseNumber (const std::string& text)
{
    if (text.empty() || std::isspace (static_cast<unsigned char> (text.front())))
        return std::nullopt;

    char* end = nullptr;
    const auto value = std::strtod (text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite (value))
        return std::nullopt;
    return value;
}
} // namespace commandline
