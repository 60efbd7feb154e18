/*
 * Holds the hall algorithm table and turns a chosen row into parameter writes. Each of the 24 rows
 * carries 18 values. presetParameterIds names the parameter each value goes to, and presetWrites
 * produces the values in that same order, so a caller pairs index j of one with index j of the
 * other. Only the four fractional columns are rescaled on the way; the rest pass through in their
 * parameter's units.
 */
#include "processor/AlgorithmPresets.h"

// Row i is choice i of "verbAlgo" (the names are the parameter's choices). Rows whose damping
// multipliers exceed 1 are limited by the parameter write.
const std::array<AlgorithmPreset, 24> algorithmPresets { {
    // preDly decay diff   size   width hiMult loMult hiFreq   loFreq  inHi      inLo    eqHi      eqLo    send  early modRt modDp wander
    { 5.0f,  1.8f, 0.75f, 0.6f,  1.0f, 1.0f,  0.9f,  3000.0f, 160.0f, 5000.0f,  20.0f,  18000.0f, 40.0f,  1.0f, 1.0f, 0.55f, 0.3f,  0.15f }, // 0
    { 5.0f,  2.6f, 0.75f, 0.75f, 1.0f, 1.0f,  0.9f,  3000.0f, 160.0f, 5000.0f,  20.0f,  18000.0f, 40.0f,  1.0f, 1.0f, 0.55f, 0.3f,  0.15f }, // 1
    { 5.0f,  4.0f, 0.75f, 0.9f,  1.0f, 1.0f,  0.85f, 3000.0f, 160.0f, 5000.0f,  20.0f,  18000.0f, 40.0f,  1.0f, 1.0f, 0.55f, 0.3f,  0.15f }, // 2
    { 8.0f,  1.6f, 0.82f, 0.55f, 1.0f, 1.1f,  0.95f, 8000.0f, 300.0f, 16000.0f, 120.0f, 14000.0f, 120.0f, 1.0f, 1.0f, 0.7f,  0.4f,  0.2f  }, // 3
    { 8.0f,  2.2f, 0.82f, 0.7f,  1.0f, 1.1f,  0.95f, 8000.0f, 280.0f, 16000.0f, 120.0f, 14000.0f, 120.0f, 1.0f, 1.0f, 0.7f,  0.4f,  0.2f  }, // 4
    { 8.0f,  2.9f, 0.82f, 0.82f, 1.0f, 1.1f,  0.95f, 8000.0f, 260.0f, 16000.0f, 120.0f, 14000.0f, 120.0f, 1.0f, 1.0f, 0.7f,  0.4f,  0.2f  }, // 5
    { 12.0f, 2.0f, 0.6f,  0.55f, 1.0f, 0.8f,  1.15f, 3000.0f, 180.0f, 8000.0f,  150.0f, 6500.0f,  150.0f, 1.0f, 0.9f, 0.65f, 0.25f, 0.12f }, // 6
    { 12.0f, 2.6f, 0.6f,  0.7f,  1.0f, 0.8f,  1.15f, 2800.0f, 160.0f, 8000.0f,  150.0f, 6500.0f,  150.0f, 1.0f, 0.9f, 0.65f, 0.25f, 0.12f }, // 7
    { 12.0f, 3.4f, 0.6f,  0.85f, 1.0f, 0.8f,  1.15f, 2500.0f, 140.0f, 8000.0f,  150.0f, 6500.0f,  150.0f, 1.0f, 0.9f, 0.65f, 0.25f, 0.12f }, // 8
    { 30.0f, 2.3f, 0.92f, 0.6f,  1.0f, 1.2f,  0.85f, 6000.0f, 220.0f, 20000.0f, 20.0f,  18000.0f, 40.0f,  0.8f, 1.0f, 1.0f,  0.6f,  0.4f  }, // 9
    { 30.0f, 3.1f, 0.92f, 0.75f, 1.0f, 1.2f,  0.85f, 6000.0f, 220.0f, 20000.0f, 20.0f,  18000.0f, 40.0f,  0.8f, 1.0f, 1.0f,  0.6f,  0.4f  }, // 10
    { 30.0f, 3.9f, 0.92f, 0.9f,  1.0f, 1.2f,  0.85f, 6000.0f, 220.0f, 20000.0f, 20.0f,  18000.0f, 40.0f,  0.8f, 1.0f, 1.0f,  0.6f,  0.4f  }, // 11
    { 20.0f, 1.3f, 0.72f, 0.4f,  1.0f, 1.0f,  0.8f,  6500.0f, 250.0f, 12000.0f, 20.0f,  12000.0f, 40.0f,  0.9f, 1.0f, 0.35f, 0.18f, 0.08f }, // 12
    { 20.0f, 1.7f, 0.72f, 0.55f, 1.0f, 1.0f,  0.8f,  6500.0f, 250.0f, 12000.0f, 20.0f,  12000.0f, 40.0f,  0.9f, 1.0f, 0.35f, 0.18f, 0.08f }, // 13
    { 20.0f, 2.2f, 0.72f, 0.7f,  1.0f, 1.0f,  0.8f,  6500.0f, 250.0f, 12000.0f, 20.0f,  12000.0f, 40.0f,  0.9f, 1.0f, 0.35f, 0.18f, 0.08f }, // 14
    { 15.0f, 1.9f, 1.0f,  0.48f, 1.0f, 1.05f, 0.95f, 7000.0f, 250.0f, 14000.0f, 20.0f,  15000.0f, 40.0f,  0.6f, 1.0f, 0.5f,  0.85f, 0.25f }, // 15
    { 15.0f, 2.5f, 1.0f,  0.63f, 1.0f, 1.05f, 0.95f, 7000.0f, 250.0f, 14000.0f, 20.0f,  15000.0f, 40.0f,  0.6f, 1.0f, 0.5f,  0.85f, 0.25f }, // 16
    { 15.0f, 3.2f, 1.0f,  0.78f, 1.0f, 1.05f, 0.95f, 7000.0f, 250.0f, 14000.0f, 20.0f,  15000.0f, 40.0f,  0.6f, 1.0f, 0.5f,  0.85f, 0.25f }, // 17
    { 12.0f, 3.8f, 0.95f, 0.78f, 1.0f, 1.1f,  0.9f,  3000.0f, 120.0f, 8000.0f,  20.0f,  8000.0f,  40.0f,  1.0f, 0.8f, 0.5f,  0.32f, 0.12f }, // 18
    { 12.0f, 5.2f, 0.95f, 0.88f, 1.0f, 1.1f,  0.9f,  3000.0f, 120.0f, 8000.0f,  20.0f,  8000.0f,  40.0f,  1.0f, 0.8f, 0.5f,  0.32f, 0.12f }, // 19
    { 12.0f, 6.8f, 0.95f, 1.0f,  1.0f, 1.1f,  0.9f,  3000.0f, 120.0f, 8000.0f,  20.0f,  8000.0f,  40.0f,  1.0f, 0.8f, 0.5f,  0.32f, 0.12f }, // 20
    { 10.0f, 2.5f, 0.87f, 0.7f,  1.0f, 1.05f, 0.88f, 4500.0f, 200.0f, 20000.0f, 20.0f,  18000.0f, 40.0f,  1.0f, 0.9f, 0.5f,  0.3f,  0.1f  }, // 21
    { 10.0f, 3.4f, 0.87f, 0.82f, 1.0f, 1.05f, 0.88f, 4500.0f, 200.0f, 20000.0f, 20.0f,  18000.0f, 40.0f,  1.0f, 0.9f, 0.5f,  0.3f,  0.1f  }, // 22
    { 10.0f, 4.4f, 0.87f, 0.92f, 1.0f, 1.05f, 0.88f, 4500.0f, 200.0f, 20000.0f, 20.0f,  18000.0f, 40.0f,  1.0f, 0.9f, 0.5f,  0.3f,  0.1f  }, // 23
} };

// Index order is the contract with presetWrites: entry j receives element j of its result. The
// table's size column is written to "roomSize". Reordering either list without the other sends
// values to the wrong parameters.
const std::array<const char*, 18> presetParameterIds{
    "preDelay",      "decay",         "diffusion", "roomSize", "width",   "dampingHiMult",
    "dampingLoMult", "dampingHiFreq", "dampingLoFreq", "inHiCut", "inLoCut", "eqHiCut",
    "eqLoCut",       "earlySend",     "earlyLvl",  "modRate",  "modDepth", "wanderHz",
};

// Pure function of the row with no clamping here, so every value is returned as the table holds it
// apart from the four scalings. For row 0, diffusion 0.75, size 0.6 and width 1.0 become 75, 60
// and 100, and modDepth 0.3 becomes about 30, while its 3000 Hz high-damping frequency stays 3000.
std::array<float, 18> presetWrites (const AlgorithmPreset& row) noexcept
{
    // The products are formed in float, so a result such as 0.3f times 100 can sit one rounding
    // step away from the decimal value. The elements follow presetParameterIds one to one.
    return {row.preDelay,      row.decay,         row.diffusion * 100.0f,
            row.size * 100.0f, row.width * 100.0f, row.dampingHiMult,
            row.dampingLoMult, row.dampingHiFreq, row.dampingLoFreq,
            row.inHiCut,       row.inLoCut,       row.eqHiCut,
            row.eqLoCut,       row.earlySend,     row.earlyLvl,
            row.modRate,       row.modDepth * 100.0f, row.wanderHz};
}
