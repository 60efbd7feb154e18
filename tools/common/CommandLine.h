#pragma once

// Reading what is given on a command line, shared by selvane-host and selvane-snapshot: the two
// kinds of failure, with their exit codes, and numbers.

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace commandline
{
// A failure while running, caused by an input file, the plug-in or a value the plug-in refuses
// (exit code 1): reported as one line on stderr.
struct Error : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A malformed command line (exit code 2): an unknown command or option, a missing argument, or
// an option value the tool itself refuses.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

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

// An option's number; throws UsageError when the text is not one.
inline double requireNumber (const std::string& text, const std::string& what)
{
    const auto value = parseNumber (text);
    if (!value.has_value())
        throw UsageError (what + " '" + text + "' is not a number");
    return *value;
}

// An option's whole number within [minimum, maximum]; throws UsageError otherwise.
inline int requireInteger (const std::string& text, const std::string& what, int minimum, int maximum)
{
    const auto value = parseNumber (text);
    if (!value.has_value() || *value != std::floor (*value))
        throw UsageError (what + " '" + text + "' is not a whole number");
    if (*value < minimum || *value > maximum)
        throw UsageError (what + " " + text + " is out of range (" + std::to_string (minimum) + " to " +
                          std::to_string (maximum) + ")");
    return (int)*value;
}
} // namespace commandline
