#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

// Setting a new target on the signal blocks' linear smoothers.
//
// A target that is approximately equal to the smoother's current target (within one float
// epsilon relative to the larger magnitude, or the smallest normal float absolute; an infinite
// or NaN value only equal to itself) is ignored, so calling this every block with an unchanged
// parameter never restarts a glide. Any other target starts a linear glide from the current
// value over the smoother's ramp length, or jumps at once when the ramp length is 0.
// juce::SmoothedValue::setTargetValue of this JUCE version ignores exactly equal targets only,
// hence this one place that supplies the tolerance.
namespace selvane
{
inline bool approximatelyEqualTarget (float a, float b) noexcept
{
    if (!(std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const float diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min() ||
           diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

template <typename SmoothingType>
void setSmoothedTarget (juce::SmoothedValue<float, SmoothingType>& smoother, float newTarget) noexcept
{
    if (approximatelyEqualTarget (newTarget, smoother.getTargetValue()))
        return;

    smoother.setTargetValue (newTarget);
}
} // namespace selvane
