// The parameter assignments both command-line tools read, over a list of parameters made up
// here: the cases no real plug-in shows (a shared display name, a plug-in without its own text
// conversion) next to the ordinary ones.

#include <gtest/gtest.h>

#include "tools/common/CommandLine.h"
#include "tools/common/ParameterArguments.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
// One parameter as the fake list serves it. Its index is its position in makeList, which the tests
// rely on.
struct FakeParameter
{
    std::string id, name;
    double low, high;
    int steps;                      // 0: continuous
    std::vector<std::string> names; // a list's entries
    bool convertsText = true;       // false: the plug-in's text conversion always gives 0
};

class FakeList final : public commandline::ParameterList
{
public:
    explicit FakeList (std::vector<FakeParameter> all) : parameters (std::move (all)) {}

    size_t size() const override { return parameters.size(); }
    std::optional<size_t> findById (const std::string& key) override
    {
        for (size_t i = 0; i < parameters.size(); ++i)
            if (parameters[i].id == key)
                return i;
        return std::nullopt;
    }
    std::string name (size_t index) const override { return parameters[index].name; }
    std::string displayId (size_t index) const override { return parameters[index].id; }
    int numSteps (size_t index) const override
    {
        const auto& p = parameters[index];
        // A list counts its entries, a stepped parameter its steps, and a continuous one gets the
        // largest int.
        return !p.names.empty() ? (int)p.names.size() : p.steps > 0 ? p.steps : 0x7fffffff;
    }
    std::string textFor (size_t index, float normalised) const override
    {
        const auto& p = parameters[index];
        if (!p.names.empty())
            return p.names[(size_t)std::lround (normalised * (float)(p.names.size() - 1))];
        // Any other parameter is mapped linearly from low to high, rounded when stepped, and given
        // a " dB" suffix.
        auto value = p.low + normalised * (p.high - p.low);
        if (p.steps > 0)
            value = std::round (value);
        return std::to_string (value) + " dB";
    }
    float valueForText (size_t index, const std::string& text) const override
    {
        const auto& p = parameters[index];
        // For example, gain "12" gives (12 + 24) / 48 = 0.75. When convertsText is false the
        // result is 0 whatever the text.
        return p.convertsText ? (float)((std::stod (text) - p.low) / (p.high - p.low)) : 0.0f;
    }

private:
    std::vector<FakeParameter> parameters;
};

FakeList makeList()
{
    return FakeList ({
        {"gain", "Gain", -24, 24, 0, {}},
        {"mode", "Mode", 0, 2, 0, {"Off", "Low", "High"}},
        {"count", "Count", 0, 2, 3, {}},
        {"level", "gain", 0, 100, 0, {}}, // a display name that is another parameter's ID
        {"left", "Width", 0, 100, 0, {}}, // two parameters with one display name
        {"right", "Width", 0, 100, 0, {}},
        {"raw", "Raw", 0, 100, 0, {}, false}, // the plug-in converts no text
    });
}
} // namespace

TEST (ParameterArguments, FindsByIdBeforeDisplayNameAndRefusesAnAmbiguousName)
{
    auto list = makeList();
    // "gain" is both ID 0 and the display name of index 3, and the ID wins.
    EXPECT_EQ (commandline::findParameter (list, "gain"), 0u); // the ID wins over the other's name
    EXPECT_EQ (commandline::findParameter (list, "Gain"), 0u);
    EXPECT_EQ (commandline::findParameter (list, "Mode"), 1u);
    EXPECT_EQ (commandline::findParameter (list, "left"), 4u);

    // Matching is case-sensitive: "GAIN" matches neither ID 0 nor the name "Gain". An ambiguous
    // name is refused rather than resolved to its first match.
    const std::pair<const char*, const char*> refused[] = {
        {"Width", "parameter name 'Width' is ambiguous; use its ID"},
        {"GAIN", "unknown parameter ID 'GAIN'"},
        {"", "unknown parameter ID ''"},
    };
    for (const auto& [key, message] : refused)
    {
        try
        {
            commandline::findParameter (list, key);
            // Reached only when no exception was thrown.
            ADD_FAILURE() << key << " was found";
        }
        catch (const commandline::Error& e)
        {
            EXPECT_STREQ (e.what(), message);
        }
    }
}

TEST (ParameterArguments, ReadsNamesIndicesAndNumbersWithinTheRangeAndRefusesTheRest)
{
    struct Case
    {
        const char* id;
        const char* text;
        float normalised;    // expected, when no message is
        const char* message; // the error, or nullptr
    };
    // For a list, "1" is index 1 of 0 to 2, so 0.5. Fractions, a lower-case name and an index past
    // the end are refused. Text with a unit, empty text and "nan" are not numbers, even though
    // textFor writes " dB". For the level case, 0.5 / 100 = 0.005.
    const Case cases[] = {
        {"mode", "High", 1.0f, nullptr},
        {"mode", "1", 0.5f, nullptr},
        {"mode", "3", 0, "value 3 for 'mode' is out of range: an index from 0 to 2 or one of its names"},
        {"mode", "0.5", 0, "value 0.5 for 'mode' is out of range: an index from 0 to 2 or one of its names"},
        {"mode", "high", 0, "unknown value 'high' for 'mode' (one of: Off, Low, High; or an index from 0 to 2)"},
        {"gain", "-24", 0.0f, nullptr},
        {"gain", "12", 0.75f, nullptr},
        {"gain", "24.5", 0, "value 24.5 for 'gain' is out of range (-24 to 24)"},
        {"gain", "12 dB", 0, "value '12 dB' for 'gain' is not a number"},
        {"gain", "", 0, "value '' for 'gain' is not a number"},
        {"gain", "nan", 0, "value 'nan' for 'gain' is not a number"},
        {"count", "2", 1.0f, nullptr},
        {"count", "1.5", 0, "value 1.5 for 'count' is not a whole number"},
        {"level", "0.5", 0.005f, nullptr}, // a continuous parameter takes fractions
        {"raw", "25", 0.25f, nullptr},     // placed between the ends when the plug-in cannot convert
    };

    auto list = makeList();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + "=" + c.text);
        const auto index = commandline::findParameter (list, c.id);
        try
        {
            const auto normalised = commandline::normalisedValue (list, index, c.text);
            // Fails when a case that expects an error was accepted.
            EXPECT_EQ (c.message, nullptr) << "accepted as " << normalised;
            EXPECT_NEAR (normalised, c.normalised, 1.0e-6f);
        }
        catch (const commandline::Error& e)
        {
            // ASSERT ends the whole test on an unexpected error, so the later cases don't run.
            ASSERT_NE (c.message, nullptr) << e.what();
            EXPECT_STREQ (e.what(), c.message);
        }
    }
}

TEST (ParameterArguments, AnAssignmentIsSplitAtItsFirstEqualsSignAndNeedsAnId)
{
    // Only the first '=' splits, so the value can itself contain '='.
    const auto assignment = commandline::splitAssignment ("verbAlgo=a=b");
    EXPECT_EQ (assignment.key, "verbAlgo");
    EXPECT_EQ (assignment.value, "a=b");
    // An empty value is allowed, unlike an empty key.
    EXPECT_EQ (commandline::splitAssignment ("decay=").value, "");

    // A missing '=', an empty key or an empty assignment is a UsageError, not an Error.
    for (const char* malformed : {"decay", "=4", ""})
        EXPECT_THROW (commandline::splitAssignment (malformed), commandline::UsageError) << malformed;
}
