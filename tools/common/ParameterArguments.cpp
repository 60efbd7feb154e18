#include "ParameterArguments.h"

#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace commandline
{
namespace
{
// A number as messages show it: at most six significant digits, no trailing zeros.
std::string shortNumber (double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string trimmed (const std::string& text)
{
    auto isBlank = [] (char c) { return std::isspace (static_cast<unsigned char> (c)) != 0; };
    const auto begin = std::find_if_not (text.begin(), text.end(), isBlank);
    const auto end = std::find_if_not (text.rbegin(), text.rend(), isBlank).base();
    return begin < end ? std::string (begin, end) : std::string();
}
} // namespace

Assignment splitAssignment (const std::string& text)
{
    const auto equals = text.find ('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError ("expected ID=VALUE, got '" + text + "'");
    return {text.substr (0, equals), text.substr (equals + 1)};
}

std::optional<double> numberInText (const std::string& text)
{
    const auto number = trimmed (text);
    if (number.empty())
        return std::nullopt;

    char* end = nullptr;
    const auto value = std::strtod (number.c_str(), &end);
    if (end == number.c_str() || !std::isfinite (value))
        return std::nullopt;

    for (const char* c = end; *c != '\0'; ++c)
        if (*c >= '0' && *c <= '9')
            return std::nullopt;
    return value;
}

bool isList (const ParameterList& parameters, size_t index)
{
    const auto steps = parameters.numSteps (index);
    if (steps < 2 || steps > 4096)
        return false;
    return !numberInText (parameters.textFor (index, 0.0f)).has_value() ||
           !numberInText (parameters.textFor (index, 1.0f)).has_value();
}

std::vector<std::string> listTexts (const ParameterList& parameters, size_t index)
{
    std::vector<std::string> texts;
    const auto steps = parameters.numSteps (index);
    for (int i = 0; i < steps; ++i)
        texts.push_back (parameters.textFor (index, (float)i / (float)(steps - 1)));
    return texts;
}

std::string choicesText (const ParameterList& parameters, size_t index)
{
    const auto texts = listTexts (parameters, index);
    std::string joined;
    for (const auto& text : texts)
        joined += (joined.empty() ? "" : ", ") + text;
    return "one of: " + joined + "; or an index from 0 to " + std::to_string (texts.size() - 1);
}

size_t findParameter (ParameterList& parameters, const std::string& key)
{
    if (const auto byId = parameters.findById (key))
        return *byId;

    std::optional<size_t> byName;
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        if (parameters.name (i) != key)
            continue;
        if (byName.has_value())
            throw Error ("parameter name '" + key + "' is ambiguous; use its ID");
        byName = i;
    }
    if (!byName.has_value())
        throw Error ("unknown parameter ID '" + key + "'");
    return *byName;
}

float normalisedValue (const ParameterList& parameters, size_t index, const std::string& valueText)
{
    const auto key = parameters.displayId (index);
    const auto number = parseNumber (valueText);

    if (isList (parameters, index))
    {
        const auto texts = listTexts (parameters, index);
        const auto last = (int)texts.size() - 1;
        if (number.has_value())
        {
            if (*number != std::floor (*number) || *number < 0 || *number > last)
                throw Error ("value " + valueText + " for '" + key + "' is out of range: an index from 0 to " +
                             std::to_string (last) + " or one of its names");
            return (float)(*number / last);
        }

        const auto found = std::find (texts.begin(), texts.end(), valueText);
        if (found == texts.end())
            throw Error ("unknown value '" + valueText + "' for '" + key + "' (" + choicesText (parameters, index) +
                         ")");
        return (float)(found - texts.begin()) / (float)last;
    }

    if (!number.has_value())
        throw Error ("value '" + valueText + "' for '" + key + "' is not a number");

    // The plug-in's own conversion maps a plain value the way its range does, skew included. Its
    // result is checked against the texts the plug-in gives for the value and for the two ends of
    // the range; if it disagrees (a plug-in without that conversion), the value is placed
    // linearly between the ends instead. A value outside the range is refused: the plug-in would
    // limit it, and the result would quietly not be the one asked for.
    auto normalised = std::clamp (parameters.valueForText (index, valueText), 0.0f, 1.0f);
    const auto low = numberInText (parameters.textFor (index, 0.0f));
    const auto high = numberInText (parameters.textFor (index, 1.0f));

    if (low.has_value() && high.has_value() && *low != *high)
    {
        const auto lowest = std::min (*low, *high);
        const auto highest = std::max (*low, *high);
        // The ends are read back from texts with a limited number of decimals.
        const auto slack = 1.0e-6 * (highest - lowest);
        if (*number < lowest - slack || *number > highest + slack)
            throw Error ("value " + valueText + " for '" + key + "' is out of range (" + shortNumber (lowest) + " to " +
                         shortNumber (highest) + ")");

        // A parameter that steps by one between its ends takes whole numbers only.
        const auto steps = parameters.numSteps (index);
        if (steps >= 2 && steps - 1 == highest - lowest && *number != std::floor (*number))
            throw Error ("value " + valueText + " for '" + key + "' is not a whole number");

        const auto target = std::clamp (*number, lowest, highest);
        const auto back = numberInText (parameters.textFor (index, normalised));
        const auto tolerance = 1.0e-4 * (highest - lowest);

        if (!back.has_value() || std::abs (*back - target) > tolerance)
            normalised = (float)std::clamp ((target - *low) / (*high - *low), 0.0, 1.0);
    }

    return normalised;
}
} // namespace commandline
