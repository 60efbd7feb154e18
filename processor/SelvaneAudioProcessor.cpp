#include "processor/SelvaneAudioProcessor.h"

#include "editor/SelvaneAudioProcessorEditor.h"
#include "processor/AlgorithmPresets.h"
#include "processor/Parameters.h"
#include "processor/SmoothedTarget.h"
#include "processor/StateText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

const float SelvaneAudioProcessor::reverbTrim = std::pow (10.0f, -9.0f * 0.05f);

namespace
{
constexpr const char* cutParameterIds[] = {"inHiCut", "inLoCut", "eqHiCut", "eqLoCut"};

float clampCutoff (float hz) { return hz < 20.0f ? 20.0f : std::min (hz, 20000.0f); }

std::vector<juce::AudioProcessorParameter*> presetParameters (juce::AudioProcessorValueTreeState& parameters)
{
    std::vector<juce::AudioProcessorParameter*> result;
    for (const auto* id : presetParameterIds)
        result.push_back (parameters.getParameter (id));
    jassert (std::find (result.begin(), result.end(), nullptr) == result.end());
    return result;
}

// True when any sample is NaN or infinite (all exponent bits set); integer work only, so the
// scan vectorises and costs little next to the chain.
bool hasNonFinite (const float* data, int n) noexcept
{
    std::uint32_t found = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, data + i, sizeof (bits));
        found |= static_cast<std::uint32_t> ((bits & 0x7f800000u) == 0x7f800000u);
    }
    return found != 0;
}
} // namespace

SelvaneAudioProcessor::SelvaneAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("PARAMETERS"), createParameterLayout()),
      presetRows (
          presetParameters (parameters),
          [this] (int index, size_t slot)
          {
              const float plain = presetWrites (algorithmPresets[static_cast<size_t> (index)])[slot];
              return parameters.getParameter (presetParameterIds[slot])->convertTo0to1 (plain);
          },
          parameters.getParameter ("verbAlgo")),
      chosenAlgorithm (static_cast<int> (parameters.getRawParameterValue ("verbAlgo")->load()))
{
    for (auto* id : {"verbAlgo", "inHiCut", "inLoCut", "eqHiCut", "eqLoCut"})
        parameters.addParameterListener (id, this);
}

SelvaneAudioProcessor::~SelvaneAudioProcessor() = default;

const juce::String SelvaneAudioProcessor::getName() const { return "Selvane"; }

float SelvaneAudioProcessor::parameterValue (const char* id) const noexcept
{
    // The parameters never keep a NaN (see NaNToDefault) and JUCE limits every other value; the
    // reading stays the documented one should a host's value pass the parameter by another way.
    const float value = parameters.getRawParameterValue (id)->load();
    if (!std::isnan (value))
        return value;
    return selvane::readPlainValue (*parameters.getParameter (id), value);
}

void SelvaneAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    presetRows.setPrepared (true);
    const int numOut = getTotalNumOutputChannels();
    samplesPerBlock = std::max (1, samplesPerBlock);

    // Every smoothed stage starts at its parameter's value, without a glide: a render or bounce
    // is filtered as set from its first sample, whatever the block size.
    focusDucker.prepare (sampleRate, numOut);
    airShelf.prepare (sampleRate, numOut);
    airShelf.startAt (airGainDb());
    warmth.prepare (sampleRate, samplesPerBlock, numOut);
    warmth.startAt (parameterValue ("colorWarmth"));
    engine.setEngineSampleRate (sampleRate);

    CutFilter* cuts[] = {&inputHighCut, &inputLowCut, &eqHighCut, &eqLowCut};
    for (auto* cut : cuts)
        cut->prepare (sampleRate, numOut);
    for (size_t i = 0; i < 4; ++i)
        cuts[i]->startAt (clampCutoff (parameterValue (cutParameterIds[i])));

    for (auto* ramp : {&inputGainRamp, &mixRamp, &outputGainRamp})
        ramp->reset (sampleRate, levelRampSeconds);
    levelsKnown = false;
    bypassRamp.reset (sampleRate, bypassFadeSeconds);
    bypassKnown = false;

    for (auto* buffer : {&wetBuffer, &reverbInput, &bypassInput})
        if (buffer->getNumChannels() != numOut || buffer->getNumSamples() != samplesPerBlock)
            buffer->setSize (numOut, samplesPerBlock);

    preparedChannels = numOut;
    preparedBlockSize = samplesPerBlock;

    updateReverbSettings();

    // Apply the record here (a zero-length run only applies it), so that the delay memories are
    // sized on the preparing thread rather than in the first audio block.
    runEngine (nullptr, nullptr, 0);
}

// An allocation failure while the engine applies changed settings must not reach the host as
// an exception: the block's reverb stays silent and the next block applies the record again.
void SelvaneAudioProcessor::runEngine (const float* const* in, float* const* out, int numSamples) noexcept
{
    try
    {
        engine.process (in, out, numSamples);
    }
    catch (const std::bad_alloc&)
    {
        for (int c = 0; c < 2 && out != nullptr; ++c)
            std::fill (out[c], out[c] + numSamples, 0.0f);
    }
}

void SelvaneAudioProcessor::releaseResources() { presetRows.setPrepared (false); }

void SelvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processOrBypass (buffer, false);
}

void SelvaneAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processOrBypass (buffer, true);
}

void SelvaneAudioProcessor::processOrBypass (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    // The values an algorithm's row wrote where the host's wrapper dropped their notifications
    // go to the host in this call, as output parameter changes (see PresetRowWriter),
    // zero-length calls included. A call without samples and without buses (a host flushing
    // parameters) does not reach processBlock: the next call that does reports them, or the row
    // timer while the host does not process.
    presetRows.processingCallBegins();
    rowTimer.processingCall();
    PresetRowWriter::Turn rowTurn (presetRows);
    rowTurn.writeWaiting();
    rowTurn.reportInProcessingCall();
    settingsMayChange = rowTurn.isHeld();

    const int numSamples = buffer.getNumSamples();
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, numSamples);

    if (preparedBlockSize == 0 || numSamples == 0)
        return;

    if (bypassKnown)
        selvane::setSmoothedTarget (bypassRamp, bypassed ? 1.0f : 0.0f);
    else
        bypassRamp.setCurrentAndTargetValue (bypassed ? 1.0f : 0.0f);
    bypassKnown = true;

    // The stages were sized for the prepared channels and block length: a longer block runs in
    // pieces, extra channels pass untouched.
    const int numChannels = std::min (buffer.getNumChannels(), preparedChannels);
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        const int length = std::min (preparedBlockSize, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start, length);
        if (buffer.hasBeenCleared())
            piece.clear();
        processPiece (piece);
    }
}

// The chain, and while the host's bypass counts, the crossfade from its output to the input:
// output + (input - output) x b, b gliding per sample; fully bypassed, the output is the input.
void SelvaneAudioProcessor::processPiece (juce::AudioBuffer<float>& piece)
{
    if (!bypassRamp.isSmoothing() && bypassRamp.getTargetValue() == 0.0f)
    {
        processReverbChain (piece);
        return;
    }

    const int numChannels = piece.getNumChannels();
    const int numSamples = piece.getNumSamples();
    for (int c = 0; c < numChannels; ++c)
        bypassInput.copyFrom (c, 0, piece, c, 0, numSamples);

    processReverbChain (piece);

    if (!bypassRamp.isSmoothing())
    {
        for (int c = 0; c < numChannels; ++c)
            piece.copyFrom (c, 0, bypassInput, c, 0, numSamples);
        return;
    }

    float* const* outs = piece.getArrayOfWritePointers();
    const float* const* ins = bypassInput.getArrayOfReadPointers();
    for (int i = 0; i < numSamples; ++i)
    {
        const float b = bypassRamp.getNextValue();
        for (int c = 0; c < numChannels; ++c)
            outs[c][i] = b >= 1.0f ? ins[c][i] : outs[c][i] + (ins[c][i] - outs[c][i]) * b;
    }
}

void SelvaneAudioProcessor::processReverbChain (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    // One NaN or infinite input sample would latch in the filters and envelopes and silence
    // the reverb for good; such samples become silence.
    for (int c = 0; c < numChannels; ++c)
    {
        auto* data = buffer.getWritePointer (c);
        if (hasNonFinite (data, numSamples))
            for (int i = 0; i < numSamples; ++i)
                if (!std::isfinite (data[i]))
                    data[i] = 0.0f;
    }

    // The levels glide to changed values, so that automation and control moves do not click;
    // the first block after preparing takes them as they stand.
    const float levels[] = {juce::Decibels::decibelsToGain (parameterValue ("inputGain")),
                            parameterValue ("mix") * 0.01f,
                            juce::Decibels::decibelsToGain (parameterValue ("outputGain"))};
    juce::SmoothedValue<float>* ramps[] = {&inputGainRamp, &mixRamp, &outputGainRamp};
    for (size_t i = 0; i < 3; ++i)
    {
        if (levelsKnown)
            selvane::setSmoothedTarget (*ramps[i], levels[i]);
        else
            ramps[i]->setCurrentAndTargetValue (levels[i]);
    }
    levelsKnown = true;

    applyInputGain (buffer);

    // The engine is stereo: a one-channel buffer (which only a misbehaving host hands over, the
    // output bus being stereo) gets a silent second work channel.
    const int workChannels = std::max (2, numChannels);
    wetBuffer.setSize (workChannels, numSamples, false, false, true);
    reverbInput.setSize (workChannels, numSamples, false, false, true);
    wetBuffer.clear();
    for (int c = 0; c < workChannels; ++c)
    {
        if (c < numChannels)
            reverbInput.copyFrom (c, 0, buffer, c, 0, numSamples);
        else
            reverbInput.clear (c, 0, numSamples);
    }

    if (settingsMayChange)
        updateReverbSettings();

    inputLowCut.process (reverbInput);
    inputHighCut.process (reverbInput);

    const float* engineIn[2] = {reverbInput.getReadPointer (0), reverbInput.getReadPointer (1)};
    float* engineOut[2] = {wetBuffer.getWritePointer (0), wetBuffer.getWritePointer (1)};
    runEngine (engineIn, engineOut, numSamples);

    for (int c = 0; c < workChannels; ++c)
        juce::FloatVectorOperations::multiply (wetBuffer.getWritePointer (c), reverbTrim, numSamples);

    eqLowCut.process (wetBuffer);
    eqHighCut.process (wetBuffer);

    const float thresholdDb = -(parameterValue ("focusStrength") * 60.0f / 100.0f);
    focusDucker.setParameters (thresholdDb, 4.0f, 1.0f, parameterValue ("focusRecovery"));
    focusDucker.process (wetBuffer, buffer);

    airShelf.setGainTarget (airGainDb());
    warmth.setAmount (parameterValue ("colorWarmth"));

    airShelf.process (wetBuffer);
    warmth.process (wetBuffer);

    mixIntoOutput (buffer);
}

void SelvaneAudioProcessor::applyInputGain (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (!inputGainRamp.isSmoothing())
    {
        if (!buffer.hasBeenCleared())
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), inputGainRamp.getTargetValue(),
                                                       numSamples);
        return;
    }

    // A cleared block stays silent, but the glide moves on as it would with audio.
    if (buffer.hasBeenCleared())
    {
        inputGainRamp.skip (numSamples);
        return;
    }

    float* const* channels = buffer.getArrayOfWritePointers();
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = inputGainRamp.getNextValue();
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= g;
    }
}

// Each output sample: ((1 - m) x dry + m x wet) x o, with the mix m and the output gain o of that
// sample; steady values keep the plain loop.
void SelvaneAudioProcessor::mixIntoOutput (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (!mixRamp.isSmoothing() && !outputGainRamp.isSmoothing())
    {
        const float mix = mixRamp.getTargetValue();
        const float outputGain = outputGainRamp.getTargetValue();
        for (int c = 0; c < numChannels; ++c)
        {
            auto* out = buffer.getWritePointer (c);
            const auto* wet = wetBuffer.getReadPointer (c);
            for (int i = 0; i < numSamples; ++i)
                out[i] = ((1.0f - mix) * out[i] + mix * wet[i]) * outputGain;
        }
        return;
    }

    float* const* outs = buffer.getArrayOfWritePointers();
    const float* const* wets = wetBuffer.getArrayOfReadPointers();
    for (int i = 0; i < numSamples; ++i)
    {
        const float m = mixRamp.getNextValue();
        const float o = outputGainRamp.getNextValue();
        for (int c = 0; c < numChannels; ++c)
            outs[c][i] = ((1.0f - m) * outs[c][i] + m * wets[c][i]) * o;
    }
}

// The air shelf's gain for "colorAir": 0 to 12 dB.
float SelvaneAudioProcessor::airGainDb() const noexcept
{
    const float air = juce::jlimit (0.0f, 100.0f, parameterValue ("colorAir"));
    return air * 12.0f / 100.0f;
}

void SelvaneAudioProcessor::updateReverbSettings()
{
    ReverbParameterValues values;
    values.preDelay = parameterValue ("preDelay");
    values.decay = parameterValue ("decay");
    values.diffusion = parameterValue ("diffusion");
    values.roomSize = parameterValue ("roomSize");
    values.width = parameterValue ("width");
    values.dampingHiFreq = parameterValue ("dampingHiFreq");
    values.dampingLoFreq = parameterValue ("dampingLoFreq");
    values.dampingHiMult = parameterValue ("dampingHiMult");
    values.dampingLoMult = parameterValue ("dampingLoMult");
    values.modRate = parameterValue ("modRate");
    values.modDepth = parameterValue ("modDepth");
    values.wanderHz = parameterValue ("wanderHz");
    values.earlySend = parameterValue ("earlySend");
    values.earlyLvl = parameterValue ("earlyLvl");

    auto& s = engine.settings;
    writeReverbSettings (s, values);

    if (std::memcmp (&s, &settingsSnapshot, sizeof (ReverbSettings)) == 0)
        return;

    const auto raised = static_cast<unsigned int> (s.version) + 1u;
    s.version = raised > 99998u ? 1 : static_cast<int> (raised);
    settingsSnapshot = s;
}

void SelvaneAudioProcessor::setSettingsVersionForTesting (int version) noexcept
{
    engine.settings.version = version;
    settingsSnapshot.version = version;
}

const CutFilter& SelvaneAudioProcessor::getCutFilter (int index) const noexcept
{
    const CutFilter* cuts[] = {&inputHighCut, &inputLowCut, &eqHighCut, &eqLowCut};
    return *cuts[juce::jlimit (0, 3, index)];
}

// Hosts stop processing (or end a bounce) once the reported tail has passed after the input
// ends: report long enough for an impulse's output to fall 90 dB below its peak. The longest
// band of the late reverb decays by 60 dB in "decay" seconds (the damping multipliers only
// shorten bands), so 90 dB take 1.5 times that, after the pre-delay, plus headroom for the
// early reflections, the longest delay lines of the largest room and the output filters.
double SelvaneAudioProcessor::getTailLengthSeconds() const
{
    const double decay = juce::jlimit (0.1, 20.0, static_cast<double> (parameterValue ("decay")));
    const double preDelay = std::max (0.0, static_cast<double> (parameterValue ("preDelay"))) / 1000.0;
    const double size = juce::jlimit (0.0, 100.0, static_cast<double> (parameterValue ("roomSize"))) / 100.0;
    return preDelay + 1.5 * decay + 0.2 + 0.2 * size;
}

bool SelvaneAudioProcessor::acceptsMidi() const { return false; }
bool SelvaneAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* SelvaneAudioProcessor::createEditor()
{
    return new SelvaneAudioProcessorEditor (*this, parameters);
}

bool SelvaneAudioProcessor::hasEditor() const { return true; }

int SelvaneAudioProcessor::getNumPrograms() { return 1; }
int SelvaneAudioProcessor::getCurrentProgram() { return 0; }
void SelvaneAudioProcessor::setCurrentProgram (int) {}

// The VST3 wrapper publishes the single program as a program list; an unnamed program fails
// the VST3 validator ("has no name") and shows blank in hosts.
const juce::String SelvaneAudioProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }

void SelvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

void SelvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void SelvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Bytes that JUCE's XML reader could hang or crash on, or misread, are refused before it
    // sees them (see StateText.h); the plug-in's own states pass.
    if (selvane::checkStateText (data, sizeInBytes) != selvane::StateTextVerdict::readable)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // A project must sound as it was saved: while the saved tree is bound, a restored
    // "verbAlgo" must not write its preset row over the saved values of the other parameters.
    // Only listener calls on this (the restoring) thread are affected.
    auto restored = juce::ValueTree::fromXml (*xml);
    limitRestoredValues (restored);
    addMissingParameters (restored);

    // The restored values replace a row still waiting to be written, and untold ones.
    presetRows.restoredByHost();
    restoringThread.store (juce::Thread::getCurrentThreadId());
    parameters.replaceState (restored);
    restoringThread.store (nullptr);
}

bool SelvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono();
}

// The number a restored value's text starts with, read as JUCE reads it (leading blanks
// skipped, no number read as 0) but without JUCE's reader, whose exponent overflows a signed
// int on a long run of exponent digits. Exponents out of range give infinity or zero.
static double numberInText (const juce::String& text)
{
    const auto trimmed = text.trimStart();
    const char* begin = trimmed.toRawUTF8();
    const char* const end = begin + std::strlen (begin);
    const bool negative = *begin == '-';
    if (*begin == '-' || *begin == '+')
        ++begin;

    double value = 0.0;
    const auto [last, error] = std::from_chars (begin, end, value);
    if (error == std::errc::result_out_of_range)
    {
        const char* exponent = std::find_if (begin, last, [] (char c) { return c == 'e' || c == 'E'; });
        value = exponent + 1 < last && exponent[1] == '-' ? 0.0 : std::numeric_limits<double>::infinity();
    }
    else if (error != std::errc())
    {
        value = 0.0;
    }
    return negative ? -value : value;
}

// An XML element may repeat an attribute; the tree made from it keeps every copy, the parameter
// state reads the first and a save writes the last. Only the first copy of each is kept.
static void keepFirstOfRepeatedProperties (juce::ValueTree& tree)
{
    juce::NamedValueSet first;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (const auto name = tree.getPropertyName (i); !first.contains (name))
            first.set (name, tree.getProperty (name));

    if (first.size() == tree.getNumProperties())
        return;
    tree.removeAllProperties (nullptr);
    for (const auto& property : first)
        tree.setProperty (property.name, property.value, nullptr);
}

// The parameter state binds each child that names a parameter: unless the child's value equals
// the current one, it sets the parameter to the value's normalised form, and the value that the
// audio code reads and the next save writes becomes that form converted back and forth once more.
// Those conversions round, so a saved value could come back one step off, and a value outside
// the range stayed in the tree as it was when the parameter already held its limit. Each such
// child is therefore given the value from which the parameter ends exactly at the saved value
// (limited to the range; a NaN or a missing value is read as the default).
void SelvaneAudioProcessor::limitRestoredValues (juce::ValueTree& restored) const
{
    static const juce::Identifier idProperty ("id"), valueProperty ("value");

    for (auto child : restored)
    {
        keepFirstOfRepeatedProperties (child);
        const auto* id = child.getPropertyPointer (idProperty);
        auto* parameter = id != nullptr ? parameters.getParameter (id->toString()) : nullptr;
        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        const auto* stored = child.getPropertyPointer (valueProperty);
        const float value = stored == nullptr    ? std::nanf ("")
                            : stored->isString() ? static_cast<float> (numberInText (stored->toString()))
                                                 : static_cast<float> (*stored);
        const float target = std::isnan (value) ? parameter->convertFrom0to1 (parameter->getDefaultValue())
                                                : juce::jlimit (range.start, range.end, value);

        auto settlesAt = [parameter] (float plain)
        {
            const float held = parameter->convertFrom0to1 (parameter->convertTo0to1 (plain));
            return parameter->convertFrom0to1 (parameter->convertTo0to1 (held));
        };

        float written = target;
        if (target != parameters.getRawParameterValue (id->toString())->load() && settlesAt (target) != target)
        {
            // The nearest value that settles at the target; failing that, one that settles at
            // itself, so that a further save and restore keep it.
            bool found = false;
            float above = target, below = target;
            for (int step = 0; step < 16 && !found; ++step)
            {
                above = std::nextafter (above, std::numeric_limits<float>::max());
                below = std::nextafter (below, std::numeric_limits<float>::lowest());
                found = true;
                if (settlesAt (above) == target)
                    written = above;
                else if (settlesAt (below) == target)
                    written = below;
                else
                    found = false;
            }
            for (int step = 0; step < 8 && !found; ++step)
            {
                written = settlesAt (written);
                found = settlesAt (written) == written;
            }
        }
        child.setProperty (valueProperty, written, nullptr);
    }
}

// A parameter that a restored tree does not name keeps its current value. The parameter state
// of this JUCE version would bind it to a fresh child without a value, i.e. reset it to its
// default, so such children are added here, after the restored ones, in ascending ID order
// (the order in which the parameter state appends them), carrying the current values.
void SelvaneAudioProcessor::addMissingParameters (juce::ValueTree& restored) const
{
    static const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value");

    juce::StringArray ids;
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ids.add (ranged->getParameterID());
    ids.sort (false);

    for (const auto& id : ids)
    {
        if (restored.getChildWithProperty (idProperty, id).isValid())
            continue;

        juce::ValueTree child (paramType);
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, parameters.getRawParameterValue (id)->load(), nullptr);
        restored.appendChild (child, nullptr);
    }
}

void SelvaneAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == "verbAlgo")
    {
        // A NaN that a host writes is followed at once by the default that replaces it (see
        // NaNToDefault), which then counts as the choice.
        if (std::isnan (newValue))
            return;
        const int index = static_cast<int> (juce::jlimit (-1.0f, 24.0f, newValue));
        if (chosenAlgorithm.exchange (index) != index && restoringThread.load() != juce::Thread::getCurrentThreadId())
            applyAlgorithm (index);
        return;
    }

    // The value as the audio code reads it (a NaN as the default), not as given: a filter that
    // kept its previous target for a NaN went on filtering at a cutoff the parameter no longer had.
    CutFilter* cuts[] = {&inputHighCut, &inputLowCut, &eqHighCut, &eqLowCut};
    for (size_t i = 0; i < 4; ++i)
        if (parameterID == cutParameterIds[i])
        {
            if (const auto* parameter = parameters.getParameter (parameterID))
                cuts[i]->setCutoffTarget (clampCutoff (selvane::readPlainValue (*parameter, newValue)));
            return;
        }
}

void SelvaneAudioProcessor::applyAlgorithm (int index)
{
    if (static_cast<unsigned int> (index) > 23u)
        return;

    // Written at once (by the thread that holds the turn, if another does); when the host sent
    // the choice, its wrapper drops the writes' notifications and the row is reported later.
    presetRows.request (index);
    PresetRowWriter::Turn rowTurn (presetRows);
    rowTurn.writeWaiting();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new SelvaneAudioProcessor(); }
