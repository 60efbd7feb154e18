#include <gtest/gtest.h>

#include "processor/SelvaneAudioProcessor.h"

TEST (ProcessorShell, ReportsItsName)
{
    SelvaneAudioProcessor p;
    EXPECT_EQ (p.getName(), "Selvane");
}
