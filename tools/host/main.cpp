#include <juce_audio_processors/juce_audio_processors.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: selvane-host <command> ...\n");
        return 2;
    }
    std::fprintf (stderr, "selvane-host: unknown command '%s'\n", argv[1]);
    return 2;
}
