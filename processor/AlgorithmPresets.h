#pragma once

#include <array>

// One hall algorithm: the values written into 18 parameters when "verbAlgo" changes.
// diffusion, size, width and modDepth are fractions (written × 100); the others are in their
// parameter's own units.
struct AlgorithmPreset
{
    float preDelay, decay, diffusion, size, width;
    float dampingHiMult, dampingLoMult, dampingHiFreq, dampingLoFreq;
    float inHiCut, inLoCut, eqHiCut, eqLoCut;
    float earlySend, earlyLvl, modRate, modDepth, wanderHz;
};

// Row i belongs to choice i of "verbAlgo".
extern const std::array<AlgorithmPreset, 24> algorithmPresets;

// The parameters a row is written into, in the order of the writes.
extern const std::array<const char*, 18> presetParameterIds;

// The values a row writes, in the order of presetParameterIds: the fractions times 100 in single
// precision, the others as they stand.
std::array<float, 18> presetWrites (const AlgorithmPreset& row) noexcept;
