/*
 * Runs a table of named host-conformance checks against one plug-in bundle, once for every chosen
 * sample rate and block spec. runConform parses the arguments into rates, BlockSpecs and a list of
 * checks, then calls each check with a Combination and a Result to fill. The checks in Conformance
 * open fresh HostedPlugin instances and drive them with a Player on the calling thread or an
 * AudioThread on a thread of its own. Output Stats reach the Result through expect and
 * expectClean. A check fails when any expect clears pass or when it throws; either way the
 * remaining combinations still run, and the exit code is 0 only if every result passed.
 */
#include "HostTool.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <iostream>
#include <thread>

// `conform`: host-conformance checks in one host process, modelled on what plug-in validators
// ask of a plug-in: open/close cycles, re-preparation, the editor opened while audio runs,
// random automation of every parameter, every algorithm, state round trips and state or
// parameter changes from other threads, silence in and out, zero-length and varying blocks, and
// the bus layouts. Each check runs at every sample rate and block size asked for and reports one
// result per combination.

namespace host
{
namespace
{
struct BlockSpec
{
    int maximum = 512;
    bool varies = false; // sizes drawn from 0 to the maximum for every block

    // Gives "0..512" for a varying spec and "512" for a fixed one; the label is stored in every
    // Result and printed in every output line.
    juce::String label() const { return (varies ? "0.." : "") + juce::String (maximum); }
};

struct Combination
{
    double rate;
    BlockSpec block;
};

struct Result
{
    juce::String check;
    double rate = 0.0;
    juce::String block;
    bool pass = true;
    juce::String detail;
    // -999 means no signal, the same value Stats::peakDb returns for a zero peak, so the std::max
    // in expectClean lets any real peak replace it.
    double peakDb = -999.0;
    // Sum of the frames of every Stats passed to expectClean for this result.
    juce::int64 frames = 0;
};

// What a stretch of output held.
struct Stats
{
    float peak = 0.0f;
    juce::int64 nonFinite = 0, subnormal = 0, nonZero = 0, frames = 0;

    // Only the first `channels` channels are scanned, so a player's spare buffer channels beyond
    // the plug-in's outputs are ignored; frames grows by the block length once, not once per
    // channel.
    void add (const juce::AudioBuffer<float>& block, int channels)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const float x = block.getSample (c, i);
                // A non-finite sample is counted but kept out of the peak, subnormal and non-zero
                // counts, so a NaN cannot poison the maximum.
                if (!std::isfinite (x))
                    ++nonFinite;
                else
                {
                    if (std::fpclassify (x) == FP_SUBNORMAL)
                        ++subnormal;
                    if (x != 0.0f)
                        ++nonZero;
                    peak = std::max (peak, std::abs (x));
                }
            }
        frames += block.getNumSamples();
    }

    // For a peak of 0.5 this gives 20 * log10(0.5), about -6.02 dBFS; a peak of exactly zero
    // returns the -999 sentinel rather than minus infinity.
    double peakDb() const { return peak > 0.0f ? 20.0 * std::log10 ((double)peak) : -999.0; }
    // Subnormal output fails a check just as non-finite output does; silence and loud peaks pass
    // here and are tested separately by the checks that care.
    bool clean() const { return nonFinite == 0 && subnormal == 0; }
    juce::String describe() const
    {
        return "peak " + juce::String (peakDb(), 2) + " dBFS, " + juce::String (nonFinite) + " non-finite, " +
               juce::String (subnormal) + " subnormal in " + juce::String (frames) + " frames";
    }
};

enum class Source
{
    silence,
    noise // -20 dBFS RMS white noise on every input channel
};

// Drives one hosted instance block by block from this thread.
class Player
{
public:
    // The io buffer has at least two channels and room for the largest block, and processOne wraps
    // only its first n samples, so every size nextSize returns fits. The seed fixes the sequence
    // of block sizes, and the noise generator always starts from 1234, so two players with the
    // same rate, spec and seed feed the same blocks.
    Player (juce::AudioPluginInstance& instance, double sampleRate, BlockSpec spec, juce::int64 seed)
        : plugin (instance), rate (sampleRate), block (spec), random (seed),
          io (std::max (2, std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels())),
              std::max (1, spec.maximum))
    {
    }

    // A varying spec can return 0, so play may issue zero-length blocks; a fixed spec always
    // returns the maximum.
    int nextSize() { return block.varies ? random.nextInt (block.maximum + 1) : block.maximum; }

    // Runs `seconds` of audio; `beforeBlock` is called with the frame position of each block.
    Stats play (double seconds, Source source, const std::function<void (juce::int64)>& beforeBlock = {})
    {
        Stats stats;
        // For 0.01 s at 48000 Hz this is 480 frames, so with 512-sample blocks a single block of
        // 480 is processed: the last block is cut to what remains.
        const auto total = (juce::int64)std::llround (seconds * rate);
        juce::int64 position = 0;
        // A zero-size draw leaves position where it is and the loop simply draws again, so the run
        // still ends after exactly `total` frames.
        while (position < total)
        {
            if (beforeBlock)
                beforeBlock (position);
            const int n = (int)std::min<juce::int64> (nextSize(), total - position);
            processOne (n, source, stats);
            position += n;
        }
        return stats;
    }

    void processOne (int n, Source source, Stats& stats)
    {
        // The buffer points at io's channels instead of allocating. It is cleared on every call so
        // that output channels the plug-in leaves untouched read as zero rather than as the
        // previous block.
        juce::AudioBuffer<float> buffer (io.getArrayOfWritePointers(), io.getNumChannels(), n);
        buffer.clear();
        // Uniform noise in ±0.17320508 has an RMS of 0.17320508 / sqrt(3) = 0.1, which is -20
        // dBFS. Only the plug-in's input channels get noise; the other channels stay zero.
        if (source == Source::noise)
            for (int c = 0; c < plugin.getTotalNumInputChannels(); ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (c, i, 0.17320508f * (2.0f * noise.nextFloat() - 1.0f));
        // No MIDI is ever sent; the buffer is cleared each block in case the plug-in wrote events
        // into it.
        midi.clear();
        plugin.processBlock (buffer, midi);
        stats.add (buffer, plugin.getTotalNumOutputChannels());
    }

    // Lets a check draw values from the generator that also picks block sizes, so automation
    // values and block sizes come from one seeded sequence.
    juce::Random& rng() { return random; }

private:
    juce::AudioPluginInstance& plugin;
    double rate;
    BlockSpec block;
    juce::Random random, noise{1234};
    juce::AudioBuffer<float> io;
    juce::MidiBuffer midi;
};

// Processes noise on a thread of its own, as a host's audio thread does, until stopped.
class AudioThread
{
public:
    // The thread starts inside the constructor, so it has to be constructed last: player, stats
    // and the atomics are declared before it and are ready when run begins. Seed 99 fixes the
    // thread's block sizes.
    AudioThread (juce::AudioPluginInstance& instance, double rate, BlockSpec spec)
        : player (instance, rate, spec, 99), thread ([this] { run(); })
    {
    }
    ~AudioThread() { stop(); }

    // Clearing running lets run finish its current block. After the join nothing writes stats any
    // more, so returning them does not race with the thread. A second call, such as the
    // destructor's, finds the thread not joinable and returns the same stats.
    Stats stop()
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
        return stats;
    }
    int blocks() const { return processed.load(); }

private:
    Player player;
    Stats stats;
    std::atomic<bool> running{true};
    std::atomic<int> processed{0};
    std::thread thread;

    void run()
    {
        while (running.load())
        {
            // A zero-size draw is raised to one sample, so every pass really processes audio and
            // advances the count that waitForBlocks watches.
            player.processOne (std::max (1, player.nextSize()), Source::noise, stats);
            ++processed;
        }
    }
};

// Waits (delivering messages, as a message thread must) until the audio thread has processed
// `count` more blocks.
void waitForBlocks (const AudioThread& audio, int count)
{
    const int target = audio.blocks() + count;
    // After 20 seconds the wait gives up without the blocks; the timeout is not reported, and the
    // check carries on.
    const auto limit = juce::Time::getMillisecondCounter() + 20000;
    while (audio.blocks() < target && juce::Time::getMillisecondCounter() < limit)
        HostedPlugin::pumpMessages (1);
}

juce::MemoryBlock stateOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock bytes;
    plugin.getStateInformation (bytes);
    return bytes;
}

// Wrapped in a begin/end gesture, as a host does for a user edit. The per-block automation writes
// below set values without one.
void setParameter (ParameterView& p, float normalised)
{
    p.parameter->beginChangeGesture();
    p.parameter->setValueNotifyingHost (normalised);
    p.parameter->endChangeGesture();
}

class Conformance
{
public:
    // The --list path builds an instance with an empty bundle. checks() only captures this, so no
    // plug-in is opened until a check actually runs.
    Conformance (juce::String bundlePath, juce::int64 seedValue, double secondsPerRun)
        : bundle (std::move (bundlePath)), seed (seedValue), seconds (secondsPerRun)
    {
    }

    using Check = std::function<void (const Combination&, Result&)>;

    // The keys are the names that --check and --list use. std::map keeps them in alphabetical
    // order, which is also the order in which "all" runs them.
    std::map<juce::String, Check> checks()
    {
        return {
            {"open-close", [this] (auto& c, auto& r) { openClose (c, r); }},
            {"reprepare", [this] (auto& c, auto& r) { reprepare (c, r); }},
            {"editor-while-audio", [this] (auto& c, auto& r) { editorWhileAudio (c, r); }},
            {"automation", [this] (auto& c, auto& r) { automation (c, r); }},
            {"algorithms", [this] (auto& c, auto& r) { algorithms (c, r); }},
            {"state-roundtrip", [this] (auto& c, auto& r) { stateRoundTrip (c, r); }},
            {"state-from-thread", [this] (auto& c, auto& r) { stateFromThread (c, r); }},
            {"parameters-from-message-thread", [this] (auto& c, auto& r) { parametersFromMessageThread (c, r); }},
            {"silence", [this] (auto& c, auto& r) { silence (c, r); }},
            {"zero-length-blocks", [this] (auto& c, auto& r) { zeroLengthBlocks (c, r); }},
            {"layouts", [this] (auto& c, auto& r) { layouts (c, r); }},
            {"host-view", [this] (auto& c, auto& r) { hostView (c, r); }},
        };
    }

private:
    juce::String bundle;
    juce::int64 seed;
    double seconds;

    // Failures accumulate instead of ending the check: each failed condition appends its text
    // after "; ", and nothing ever sets pass back to true.
    static void expect (Result& r, bool condition, const juce::String& what)
    {
        if (!condition)
        {
            r.pass = false;
            r.detail << (r.detail.isEmpty() ? "" : "; ") << what;
        }
    }

    // Besides testing for non-finite and subnormal samples, this folds the stretch's peak and
    // frame count into the result, whether or not the stretch passed.
    static void expectClean (Result& r, const Stats& s, const juce::String& where)
    {
        expect (r, s.clean(), where + ": " + s.describe());
        r.peakDb = std::max (r.peakDb, s.peakDb());
        r.frames += s.frames;
    }

    // Each call creates a separate instance loaded from the bundle at the combination's rate and
    // largest block size.
    std::unique_ptr<HostedPlugin> open (const Combination& c)
    {
        auto hosted = std::make_unique<HostedPlugin> (bundle, c.rate, c.block.maximum);
        hosted->resolveIdsFromState();
        return hosted;
    }

    // Messages are pumped after preparation so that message-thread work posted during
    // prepareToPlay can run before audio starts.
    static void prepare (juce::AudioPluginInstance& plugin, const Combination& c)
    {
        plugin.prepareToPlay (c.rate, c.block.maximum);
        HostedPlugin::pumpMessages (5);
    }

    // Instantiate, prepare, process and destroy 50 times.
    void openClose (const Combination& c, Result& r)
    {
        // The loop stops at the first failing cycle, so the detail names one cycle rather than up
        // to fifty.
        for (int cycle = 0; cycle < 50 && r.pass; ++cycle)
        {
            auto hosted = open (c);
            auto& plugin = hosted->instance();
            prepare (plugin, c);
            // seed + cycle changes the block sizes from one cycle to the next when the spec
            // varies.
            Player player (plugin, c.rate, c.block, seed + cycle);
            expectClean (r, player.play (0.01, Source::noise), "cycle " + juce::String (cycle));
            plugin.releaseResources();
        }
    }

    // Prepare, release and prepare again at changing rates without destroying; and prepare
    // twice with no release between.
    void reprepare (const Combination& c, Result& r)
    {
        auto hosted = open (c);
        auto& plugin = hosted->instance();
        // The list starts and ends at the combination's rate and passes through rates from 44100
        // to 384000 Hz in between, with a release after each.
        const double rates[] = {c.rate, 44100.0, 192000.0, 48000.0, 384000.0, c.rate};
        for (const double rate : rates)
        {
            plugin.prepareToPlay (rate, c.block.maximum);
            Player player (plugin, rate, c.block, seed);
            expectClean (r, player.play (0.02, Source::noise), "after preparing at " + juce::String (rate));
            plugin.releaseResources();
        }
        // prepare also pumps messages, which the bare prepareToPlay calls in the loop above do
        // not.
        prepare (plugin, c);
        Player first (plugin, c.rate, c.block, seed);
        expectClean (r, first.play (0.02, Source::noise), "first preparation");
        prepare (plugin, c); // again, without releaseResources in between
        Player second (plugin, c.rate, c.block, seed);
        expectClean (r, second.play (0.02, Source::noise), "preparation without release");
    }

    void editorWhileAudio (const Combination& c, Result& r)
    {
        auto hosted = open (c);
        auto& plugin = hosted->instance();
        prepare (plugin, c);
        AudioThread audio (plugin, c.rate, c.block);
        for (int round = 0; round < 5; ++round)
        {
            // The editor is created and destroyed while the audio thread keeps running, with a
            // wait for two blocks on each side so that audio really overlaps both events.
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
            expect (r, editor != nullptr, "no editor");
            waitForBlocks (audio, 2);
            // The editor is required to be exactly 800 by 400.
            if (editor != nullptr)
                expect (r, editor->getWidth() == 800 && editor->getHeight() == 400,
                        "editor size " + juce::String (editor->getWidth()) + " x " +
                            juce::String (editor->getHeight()));
            editor.reset();
            waitForBlocks (audio, 2);
        }
        expectClean (r, audio.stop(), "audio while the editor came and went");
    }

    // Every parameter at random normalised values every 32 samples (at block starts: a VST3
    // host hands changes over with the block), "inputGain" and "outputGain" held at 0 dB.
    void automation (const Combination& c, Result& r)
    {
        auto hosted = open (c);
        auto& plugin = hosted->instance();
        auto& inputGain = hosted->find ("inputGain");
        auto& outputGain = hosted->find ("outputGain");
        // The normalised value whose text is "0" on inputGain is written to both gains.
        const float zeroDb = hosted->normalisedFor (inputGain, "0");
        prepare (plugin, c);

        // Bypass and the two gains are left out of the random writes; the gains are instead reset
        // to 0 dB at every change.
        std::vector<ParameterView*> automated;
        for (auto& p : hosted->parameters())
            if (!p.isBypass && &p != &inputGain && &p != &outputGain)
                automated.push_back (&p);

        Player player (plugin, c.rate, c.block, seed);
        juce::int64 nextChange = 0;
        const auto stats = player.play (seconds, Source::noise,
                                        [&] (juce::int64 position)
                                        {
                                            // Changes happen only at block starts. With 16-sample
                                            // blocks they fall at positions 0, 32, 64 and so on;
                                            // with 512-sample blocks at every block; with 1-sample
                                            // blocks at every 32nd block. With varying sizes, the
                                            // next change comes at the first block starting 32 or
                                            // more frames after the last one.
                                            if (position < nextChange)
                                                return;
                                            for (auto* p : automated)
                                                p->parameter->setValueNotifyingHost (player.rng().nextFloat());
                                            inputGain.parameter->setValueNotifyingHost (zeroDb);
                                            outputGain.parameter->setValueNotifyingHost (zeroDb);
                                            nextChange = position + 32;
                                        });
        expectClean (r, stats, "under automation");
        // The ceiling is +12 dBFS of output for -20 dBFS RMS noise in.
        expect (r, stats.peakDb() < 12.0, "peak " + juce::String (stats.peakDb(), 2) + " dBFS is not below +12 dBFS");
    }

    // All 24 algorithms in turn while audio plays.
    void algorithms (const Combination& c, Result& r)
    {
        auto hosted = open (c);
        auto& plugin = hosted->instance();
        // The algorithm parameter's value texts list the choices. A count other than 24 fails the
        // check, but the loop below still walks whatever names are there.
        auto& algorithm = hosted->findByName ("Algorithm");
        const auto names = algorithm.listTexts();
        expect (r, names.size() == 24, juce::String (names.size()) + " algorithms");
        prepare (plugin, c);

        Player player (plugin, c.rate, c.block, seed);
        // Each algorithm plays for at least 0.05 s: at the default 0.5 s, 0.5 / 24 is about 0.021,
        // so each gets 0.05 s, 1.2 s in all.
        const double each = std::max (0.05, seconds / 24.0);
        for (int i = 0; i < names.size(); ++i)
        {
            setParameter (algorithm, hosted->normalisedFor (algorithm, names[i]));
            expectClean (r, player.play (each, Source::noise), names[i]);
            // The text is read back after playing, so the selection must survive the audio that
            // follows it.
            expect (r, algorithm.textFor (algorithm.parameter->getValue()) == names[i], names[i] + " not selected");
        }
        // This tests the peak accumulated in the result across all algorithms, not the peak of a
        // single algorithm.
        expect (r, r.peakDb < 12.0, "peak " + juce::String (r.peakDb, 2) + " dBFS is not below +12 dBFS");
    }

    // Save, restore in a fresh instance, save again: the same bytes; the fresh instance's
    // parameters equal the original's.
    void stateRoundTrip (const Combination& c, Result& r)
    {
        // One generator serves all rounds, so each of the five rounds saves a different set of
        // values.
        juce::Random random (seed);
        for (int round = 0; round < 5; ++round)
        {
            auto original = open (c);
            // Algorithm keeps its default in every round; every other non-bypass parameter gets a
            // random value.
            for (auto& p : original->parameters())
                if (!p.isBypass && p.name() != "Algorithm")
                    setParameter (p, random.nextFloat());
            HostedPlugin::pumpMessages (5);
            const auto saved = stateOf (original->instance());
            // Only the component chunk of each saved state is compared, and an empty chunk counts
            // as a failure.
            const auto component = HostedPlugin::componentChunkOf (saved);

            auto fresh = open (c);
            fresh->instance().setStateInformation (saved.getData(), (int)saved.getSize());
            HostedPlugin::pumpMessages (5);
            const auto again = HostedPlugin::componentChunkOf (stateOf (fresh->instance()));
            expect (r, component.getSize() > 0 && again == component,
                    "round " + juce::String (round) + ": the state saved again differs");

            // A host's parameter objects hold what it last wrote until the plug-in reports
            // otherwise; after the same restore both instances report what the plug-in holds.
            original->instance().setStateInformation (saved.getData(), (int)saved.getSize());
            HostedPlugin::pumpMessages (5);
            // Parameters are paired by index, which relies on both instances coming from the same
            // bundle with the same parameter order.
            for (size_t i = 0; i < original->parameters().size(); ++i)
            {
                auto& a = original->parameters()[i];
                auto& b = fresh->parameters()[i];
                // The values the audio code reads are compared bit for bit through the saved
                // bytes above; a normalised value may differ in its last bit by the rounding of
                // the conversions.
                if (!a.isBypass && std::abs (a.parameter->getValue() - b.parameter->getValue()) > 1.0e-6f)
                    expect (r, false,
                            "round " + juce::String (round) + ": " + a.idForDisplay() + " restored as " +
                                juce::String (b.parameter->getValue()) + ", saved " +
                                juce::String (a.parameter->getValue()));
            }
        }
    }

    // The state set from a background thread while the audio thread runs.
    void stateFromThread (const Combination& c, Result& r)
    {
        std::vector<juce::MemoryBlock> states;
        // Two states that differ in their algorithm are captured from throwaway instances before
        // the instance under test is opened.
        for (const auto* name : {"Palace L", "Dirty Hall S"})
        {
            auto source = open (c);
            auto& algorithm = source->findByName ("Algorithm");
            setParameter (algorithm, source->normalisedFor (algorithm, name));
            HostedPlugin::pumpMessages (5);
            states.push_back (stateOf (source->instance()));
        }

        auto hosted = open (c);
        auto& plugin = hosted->instance();
        prepare (plugin, c);
        AudioThread audio (plugin, c.rate, c.block);
        std::atomic<bool> done{false};
        std::thread background (
            [&]
            {
                // Twenty alternating restores: the last index, 19, is odd, so the final restore is
                // states[1], "Dirty Hall S", which the expect at the end requires.
                for (int i = 0; i < 20; ++i)
                {
                    const auto& state = states[(size_t)(i % 2)];
                    plugin.setStateInformation (state.getData(), (int)state.getSize());
                }
                done.store (true);
            });
        // The message thread keeps pumping while the background thread works, so any
        // message-thread work the restores post can be delivered in the meantime.
        while (!done.load())
            HostedPlugin::pumpMessages (1);
        background.join();
        // Four more blocks after the last restore make sure audio is processed with the final
        // state before the thread stops.
        waitForBlocks (audio, 4);
        expectClean (r, audio.stop(), "audio while the state changed");

        // Pending messages are delivered before the algorithm text is read, so updates posted by
        // the restores are applied first.
        HostedPlugin::pumpMessages (5);
        expect (r,
                hosted->findByName ("Algorithm").textFor (hosted->findByName ("Algorithm").parameter->getValue()) ==
                    "Dirty Hall S",
                "the last state set is not the one in use");
    }

    // The parameters whose value this host holds differs from the value the plug-in holds,
    // judged by a second instance loaded with the plug-in's state (a host reloading a project).
    static juce::StringArray differingValues (HostedPlugin& hosted, HostedPlugin& reloaded)
    {
        juce::StringArray differing;
        for (size_t i = 0; i < hosted.parameters().size(); ++i)
        {
            auto& a = hosted.parameters()[i];
            auto& b = reloaded.parameters()[i];
            // Differences of up to 1e-6 in normalised value are ignored. Each entry names the
            // parameter and gives both value texts.
            if (!a.isBypass && std::abs (a.parameter->getValue() - b.parameter->getValue()) > 1.0e-6f)
                differing.add (a.idForDisplay() + " " + a.textFor (a.parameter->getValue()) +
                               " (plug-in: " + b.textFor (b.parameter->getValue()) + ")");
        }
        return differing;
    }

    // An algorithm chosen by the host writes its preset row into other parameters. With audio
    // stopped the plug-in writes them from its message thread, which the host gets as edits:
    // within three seconds (a tenth of a second without processing calls, then the plug-in's
    // timer; the margin is for a busy machine) the host holds every value the plug-in holds.
    // While audio runs the processing call writes them, as output parameter changes, which JUCE
    // 7.0.5's hosting (this tool) passes to the plug-in's controller without updating its own
    // parameters: there the plug-in itself must hold the chosen row (as a fresh instance that
    // chose it with audio stopped does), with nothing that the host held before written back
    // over it.
    void hostView (const Combination& c, Result& r)
    {
        auto hosted = open (c);
        auto& plugin = hosted->instance();
        auto& algorithm = hosted->findByName ("Algorithm");
        prepare (plugin, c);

        // Polls in a loop: pump messages, reload a fresh instance from the host's saved state and
        // compare. It stops when nothing differs or 3 s have passed, and the last comparison
        // decides the result.
        auto choose = [&] (const char* name, const juce::String& when)
        {
            setParameter (algorithm, hosted->normalisedFor (algorithm, name));
            juce::StringArray differing;
            for (const auto limit = juce::Time::getMillisecondCounter() + 3000;;)
            {
                HostedPlugin::pumpMessages (10);
                auto reloaded = open (c);
                reloaded->loadHostState (hosted->saveHostState());
                differing = differingValues (*hosted, *reloaded);
                if (differing.isEmpty() || juce::Time::getMillisecondCounter() > limit)
                    break;
            }
            expect (r, differing.isEmpty(),
                    juce::String (differing.size()) + " values differ after choosing " + name + " " + when + ": " +
                        differing.joinIntoString (", "));
        };

        // Compares two reloads: one from the host under test, and one from a reference instance
        // that chose the same algorithm with no audio thread running. The instances reloaded from
        // each one's saved host state are compared, not the parameter objects themselves.
        auto chooseWhileAudioRuns = [&] (const char* name)
        {
            setParameter (algorithm, hosted->normalisedFor (algorithm, name));
            auto reference = open (c);
            auto& referenceAlgorithm = reference->findByName ("Algorithm");
            setParameter (referenceAlgorithm, hosted->normalisedFor (referenceAlgorithm, name));
            HostedPlugin::pumpMessages (100); // a write-back of the host's old values would land
            auto reloaded = open (c);
            reloaded->loadHostState (hosted->saveHostState());
            auto expected = open (c);
            expected->loadHostState (reference->saveHostState());
            const auto differing = differingValues (*expected, *reloaded);
            expect (r, differing.isEmpty(),
                    juce::String (differing.size()) + " values of the plug-in differ from " + name +
                        "'s after choosing it while audio runs: " + differing.joinIntoString (", "));
        };

        // Both stopped-audio choices come first, on the same instance, so the running-audio case
        // starts from a host that has already changed algorithm twice.
        choose ("Chaotic Hall M", "with audio stopped");
        choose ("Dirty Hall M", "with audio stopped");
        {
            AudioThread audio (plugin, c.rate, c.block);
            waitForBlocks (audio, 2);
            chooseWhileAudioRuns ("Cathedral L");
            chooseWhileAudioRuns ("Vocal Hall S");
            expectClean (r, audio.stop(), "audio while algorithms changed");
        }
    }

    void parametersFromMessageThread (const Combination& c, Result& r)
    {
        auto hosted = open (c);
        auto& plugin = hosted->instance();
        prepare (plugin, c);
        AudioThread audio (plugin, c.rate, c.block);
        juce::Random random (seed);
        auto& params = hosted->parameters();
        for (int round = 0; round < 200; ++round)
        {
            // The index may land on the bypass parameter, in which case that round sets nothing.
            auto& p = params[(size_t)random.nextInt ((int)params.size())];
            if (!p.isBypass)
                setParameter (p, random.nextFloat());
            // Every twentieth round waits for a block so audio is processed between bursts of
            // changes; the other rounds only deliver pending messages.
            if (round % 20 == 0)
                waitForBlocks (audio, 1);
            else
                HostedPlugin::pumpMessages (0);
        }
        waitForBlocks (audio, 4);
        expectClean (r, audio.stop(), "audio while parameters moved");
    }

    // A fresh instance fed silence outputs exact zeros.
    void silence (const Combination& c, Result& r)
    {
        auto hosted = open (c);
        auto& plugin = hosted->instance();
        prepare (plugin, c);
        Player player (plugin, c.rate, c.block, seed);
        // At most half a second; a larger --seconds does not lengthen this check.
        const auto stats = player.play (std::min (seconds, 0.5), Source::silence);
        expectClean (r, stats, "silence");
        expect (r, stats.nonZero == 0, juce::String (stats.nonZero) + " non-zero samples from silence");
    }

    // Zero-length blocks between the blocks change nothing in the output.
    void zeroLengthBlocks (const Combination& c, Result& r)
    {
        auto withEmpty = open (c);
        auto plain = open (c);
        prepare (withEmpty->instance(), c);
        prepare (plain->instance(), c);

        // This check ignores whether the spec varies. Every block has the maximum size, so both
        // instances see identical block boundaries.
        const int n = std::max (1, c.block.maximum);
        juce::AudioBuffer<float> a (2, n), b (2, n);
        juce::MidiBuffer midi;
        juce::Random noise (seed);
        Stats stats;
        bool same = true;
        // At least 0.1 s of audio and at least four blocks. At 48000 Hz with 512 samples that is
        // 4800 / 512 = 9 blocks; with 4096 samples, 4800 / 4096 = 1, which is raised to 4.
        const auto blocks = std::max<juce::int64> (4, (juce::int64) (0.1 * c.rate) / n);
        for (juce::int64 k = 0; k < blocks; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    a.setSample (ch, i, 0.17320508f * (2.0f * noise.nextFloat() - 1.0f));
            b.makeCopyOf (a);

            // A zero-sample view of a's channels, processed before and after each real block, on
            // one instance only.
            juce::AudioBuffer<float> empty (a.getArrayOfWritePointers(), 2, 0);
            withEmpty->instance().processBlock (empty, midi);
            withEmpty->instance().processBlock (a, midi);
            withEmpty->instance().processBlock (empty, midi);
            plain->instance().processBlock (b, midi);
            // Statistics come from the instance that got the empty blocks. Both outputs must match
            // bit for bit, so any difference, however small, fails.
            stats.add (a, 2);
            for (int ch = 0; ch < 2; ++ch)
                same =
                    same && std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t)n) == 0;
        }
        expectClean (r, stats, "with zero-length blocks");
        expect (r, same, "zero-length blocks changed the output");
    }

    // Mono and stereo inputs with a stereo output work; other layouts are refused and leave
    // the plug-in working.
    void layouts (const Combination& c, Result& r)
    {
        using Set = juce::AudioChannelSet;
        auto hosted = open (c);
        auto& plugin = hosted->instance();
        // Every attempt starts from the layout the plug-in had when opened and changes only the
        // first input bus (and, further down, the first output bus).
        const auto original = plugin.getBusesLayout();

        for (const auto& input : {Set::mono(), Set::stereo()})
        {
            auto layout = original;
            layout.inputBuses.getReference (0) = input;
            // Each accepted layout is prepared afresh and must give finite, non-silent, stereo
            // output before resources are released.
            expect (r, plugin.setBusesLayout (layout), input.getDescription() + " in, stereo out refused");
            prepare (plugin, c);
            Player player (plugin, c.rate, c.block, seed);
            const auto stats = player.play (0.05, Source::noise);
            expectClean (r, stats, input.getDescription() + " in");
            expect (r, stats.nonZero > 0, input.getDescription() + " in gave silence");
            expect (r, plugin.getTotalNumOutputChannels() == 2, "output is not stereo");
            plugin.releaseResources();
        }

        // A disabled input reaches a VST3 plug-in as a bus switched off, which the format does
        // not let it refuse; it is tried last and must leave the plug-in working.
        const std::pair<Set, Set> refused[] = {
            {Set::stereo(), Set::mono()},          {Set::mono(), Set::mono()},
            {Set::create5point1(), Set::stereo()}, {Set::stereo(), Set::create5point1()},
            {Set::createLCR(), Set::createLCR()},
        };
        for (const auto& [input, output] : refused)
        {
            auto layout = original;
            layout.inputBuses.getReference (0) = input;
            layout.outputBuses.getReference (0) = output;
            const auto name = (input.isDisabled() ? juce::String ("disabled") : input.getDescription()) + " in, " +
                              output.getDescription() + " out";
            // Refusal is judged only by setBusesLayout's return value; nothing is processed
            // between these attempts.
            expect (r, !plugin.setBusesLayout (layout), name + " accepted");
        }
        auto withoutInput = original;
        withoutInput.inputBuses.getReference (0) = Set::disabled();
        // The return value for the disabled-input layout is not checked; only the processing that
        // follows must stay clean.
        plugin.setBusesLayout (withoutInput);
        prepare (plugin, c);
        Player player (plugin, c.rate, c.block, seed);
        expectClean (r, player.play (0.05, Source::noise), "after refused layouts");
    }
};

// Takes comma-separated rates, each from 8000 to 384000 Hz inclusive; any bad token stops parsing
// with a UsageError.
std::vector<double> ratesArgument (const std::string& text)
{
    std::vector<double> rates;
    for (const auto& token : juce::StringArray::fromTokens (juce::String (text), ",", ""))
    {
        const auto rate = requireNumber (token.trim().toStdString(), "sample rate");
        if (rate < 8000.0 || rate > 384000.0)
            throw UsageError ("sample rate " + token.toStdString() + " is out of range (8000 to 384000)");
        rates.push_back (rate);
    }
    return rates;
}

std::vector<BlockSpec> blocksArgument (const std::string& text)
{
    // N: blocks of N samples; 0..N: sizes drawn from 0 to N for every block.
    std::vector<BlockSpec> blocks;
    for (auto token : juce::StringArray::fromTokens (juce::String (text), ",", ""))
    {
        BlockSpec spec;
        token = token.trim();
        // "0..512" becomes a varying spec with maximum 512. The lower bound is always 0 and is
        // never parsed. The size must be 1 to 65536, so "0..0" is rejected.
        if (token.startsWith ("0.."))
        {
            spec.varies = true;
            token = token.substring (3);
        }
        spec.maximum = requireInteger (token.toStdString(), "block size", 1, 65536);
        blocks.push_back (spec);
    }
    return blocks;
}
} // namespace

int runConform (const std::vector<std::string>& args)
{
    const Arguments a (args, {"--check", "--rate", "--block", "--seed", "--seconds"}, {"--json", "--list"});

    if (a.has ("--list"))
    {
        // Built only to read the check names; its empty bundle is never opened.
        Conformance names ("", 0, 0.0);
        for (const auto& [name, check] : names.checks())
            std::cout << name << "\n";
        return 0;
    }
    a.expectPositionals (1, "conform BUNDLE [--check NAME,...] [--rate R,...] [--block N|0..N,...] [--seconds S] "
                            "[--seed N] [--json]");

    // The defaults give 5 rates and 7 block specs, so 35 results per check, and 420 for all 12
    // checks.
    const auto rates = ratesArgument (a.value ("--rate").value_or ("44100,48000,96000,192000,384000"));
    const auto blocks = blocksArgument (a.value ("--block").value_or ("1,16,64,512,4096,0..512,0..4096"));
    const auto seed = requireInteger (a.value ("--seed").value_or ("1"), "seed", 0, 0x7fffffff);
    const auto seconds = requireNumber (a.value ("--seconds").value_or ("0.5"), "seconds");
    if (seconds <= 0.0 || seconds > 600.0)
        throw UsageError ("--seconds is out of range (above 0, at most 600)");

    Conformance conformance (juce::String (a.positional()[0]), seed, seconds);
    const auto all = conformance.checks();
    std::vector<std::pair<juce::String, Conformance::Check>> chosen;
    for (const auto& name :
         juce::StringArray::fromTokens (juce::String (a.value ("--check").value_or ("all")), ",", ""))
    {
        // "all" adds every check in map order. Names may repeat, and each occurrence runs the
        // check again.
        if (name == "all")
        {
            for (const auto& entry : all)
                chosen.emplace_back (entry.first, entry.second);
            continue;
        }
        // Names are matched after trimming, so "silence, layouts" works; the error message shows
        // the token untrimmed.
        const auto found = all.find (name.trim());
        if (found == all.end())
            throw UsageError ("unknown check '" + name.toStdString() + "' (see conform --list)");
        chosen.emplace_back (found->first, found->second);
    }

    // Fails early, with the tool's usual error, when the bundle cannot be loaded at all.
    HostedPlugin probe (juce::String (a.positional()[0]));
    juce::ignoreUnused (probe);

    std::vector<Result> results;
    for (const auto& [name, check] : chosen)
        for (const auto rate : rates)
            for (const auto& block : blocks)
            {
                Result result;
                result.check = name;
                result.rate = rate;
                result.block = block.label();
                // An exception fails only this combination, and the loops go on to the next one.
                try
                {
                    check ({rate, block}, result);
                }
                catch (const std::exception& e)
                {
                    result.pass = false;
                    result.detail << "exception: " << e.what();
                }
                results.push_back (result);
                // In text mode each result is printed as soon as it is known, with endl flushing
                // the line so progress shows during long runs.
                if (!a.has ("--json"))
                    std::cout << (result.pass ? "pass " : "FAIL ") << name << " at " << rate << " Hz, blocks "
                              << result.block << (result.detail.isNotEmpty() ? ": " + result.detail : juce::String())
                              << std::endl;
            }

    // With no results at all, as with an empty --check value, all_of returns true and the run
    // passes.
    const bool allPassed = std::all_of (results.begin(), results.end(), [] (const Result& r) { return r.pass; });
    if (a.has ("--json"))
    {
        juce::Array<juce::var> list;
        for (const auto& r : results)
        {
            // Each DynamicObject is handed to a var, which reference-counts it and frees it.
            auto* object = new juce::DynamicObject();
            object->setProperty ("check", r.check);
            object->setProperty ("rate", r.rate);
            object->setProperty ("block", r.block);
            object->setProperty ("pass", r.pass);
            object->setProperty ("detail", r.detail);
            object->setProperty ("peakDb", r.peakDb);
            object->setProperty ("frames", r.frames);
            list.add (juce::var (object));
        }
        auto* summary = new juce::DynamicObject();
        // root takes ownership of summary before it is filled.
        juce::var root (summary);
        summary->setProperty ("pass", allPassed);
        summary->setProperty ("results", list);
        printJson (root);
    }
    else
    {
        const auto failed = std::count_if (results.begin(), results.end(), [] (const Result& r) { return !r.pass; });
        if (allPassed)
            std::cout << "conform: passed, all " << results.size() << " results" << std::endl;
        else
            std::cout << "conform: FAILED, " << failed << " of " << results.size() << " results failed" << std::endl;
    }
    // The exit status is 1 if any result failed, in text and JSON modes alike.
    return allPassed ? 0 : 1;
}
} // namespace host
