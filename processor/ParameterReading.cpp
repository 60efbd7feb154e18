#include "processor/ParameterReading.h"

#include <cmath>

namespace selvane
{
float readPlainValue (const juce::RangedAudioParameter& parameter, float plainValue) noexcept
{
    const auto& range = parameter.getNormalisableRange();
    if (std::isnan (plainValue))
        return parameter.convertFrom0to1 (parameter.getDefaultValue());
    return juce::jlimit (range.start, range.end, plainValue);
}

NaNToDefault::NaNToDefault (juce::AudioProcessor& processor) : owner (processor)
{
    for (auto* parameter : owner.getParameters())
        parameter->addListener (this);
}

NaNToDefault::~NaNToDefault()
{
    for (auto* parameter : owner.getParameters())
        parameter->removeListener (this);
}

// The value given is the one the parameter was set to: a choice or whole-number parameter has
// already turned a NaN into its lowest value by then.
void NaNToDefault::parameterValueChanged (int parameterIndex, float newValue)
{
    if (!std::isnan (newValue))
        return;
    if (auto* parameter = owner.getParameters()[parameterIndex])
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
}
} // namespace selvane
