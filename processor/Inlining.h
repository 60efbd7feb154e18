#pragma once

// Marks a per-sample loop whose callees should all be inlined into it where their definitions
// are visible. JUCE's IIR filter step is a header template that the compiler otherwise calls
// out of line for every sample; inlined, it computes the same operations in the same order.
#if defined(__GNUC__) || defined(__clang__)
#define SELVANE_FLATTEN __attribute__ ((flatten))
#else
#define SELVANE_FLATTEN
#endif
