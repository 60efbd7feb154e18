#pragma once

// Parameter assignments given on a command line ("ID=VALUE"), read the same way by selvane-host,
// which sees the plug-in's parameters through VST3 hosting, and by selvane-snapshot, which has
// them in-process. Each tool describes its parameters through ParameterList; everything about
// the text (finding the parameter, names of a choice list, numbers, ranges, the messages) is here.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace commandline
{
// The parameters as a tool sees them, by index.
class ParameterList
{
public:
    virtual ~ParameterList() = default;

    virtual size_t size() const = 0;
    // The parameter that has `key` as its ID, by the IDs the tool knows.
    virtual std::optional<size_t> findById (const std::string& key) = 0;
    virtual std::string name (size_t index) const = 0;      // the display name
    virtual std::string displayId (size_t index) const = 0; // the ID messages name it by
    virtual int numSteps (size_t index) const = 0;          // as the parameter reports it
    virtual std::string textFor (size_t index, float normalised) const = 0;
    // The plug-in's own conversion of a value's text into a normalised value.
    virtual float valueForText (size_t index, const std::string& text) const = 0;
};

struct Assignment
{
    std::string key, value;
};

// Splits "ID=VALUE" at its first '='; throws UsageError when there is none or the ID is empty.
Assignment splitAssignment (const std::string& text);

// The plain value a parameter's text stands for when it is a number, possibly followed by a unit
// ("2.5 s", "-6 dB"), but not by more digits ("Hall 2" and "2 of 3" are names).
std::optional<double> numberInText (const std::string& text);

// A stepped parameter whose end points read as names (a choice list, an on/off switch), and its
// names in order.
bool isList (const ParameterList& parameters, size_t index);
std::vector<std::string> listTexts (const ParameterList& parameters, size_t index);
// "one of: A, B, C; or an index from 0 to 2", for messages.
std::string choicesText (const ParameterList& parameters, size_t index);

// The parameter a key names: an ID, else a display name. Throws Error when none does or when two
// parameters share the name.
size_t findParameter (ParameterList& parameters, const std::string& key);

// The normalised value a text sets the parameter to. A list takes one of its names or an index;
// another parameter a plain number within its range (a whole number when it steps by one). Throws
// Error naming what is wrong; a value outside the range is refused, never limited.
float normalisedValue (const ParameterList& parameters, size_t index, const std::string& valueText);
} // namespace commandline
