#include "reverb/elements.h"

#include "reverb/allocation.h"

#include <climits>
#include <cstdio>
#include <new>

namespace reverb
{
namespace
{
// Allocates n zeroed samples, or prints "<name>::setsize(<n>) bad_alloc" and rethrows.
std::unique_ptr<float[]> allocateOrReport (long n, const char* name)
{
    try
    {
        return allocateSamples (static_cast<std::size_t> (n));
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "%s::setsize(%ld) bad_alloc\n", name, n);
        throw;
    }
}
} // namespace

//==============================================================================
void delay::setsize (int n, int reserveSize)
{
    if (n < 1)
        return;
    const int kept = size < n ? size : n;
    const int wanted = n > reserveSize ? n : reserveSize;
    auto fresh = allocateOrReport (wanted, "delay");
    // The next write goes to position 0, so age a lies at wanted - a.
    for (int age = 1; age <= kept; ++age)
        fresh[wanted - age] = readAge (age);
    buffer = std::move (fresh);
    capacity = wanted;
    index = 0;
    size = n;
}

void delay::mute() noexcept
{
    if (buffer == nullptr)
        return;
    zeroFill (buffer.get(), capacity);
    index = 0;
}

//==============================================================================
void modulatedline::resize (int size, int modsize, const char* name)
{
    if (size <= 0)
        return;
    const int m = modsize < 0 ? 0 : (modsize < size ? modsize : size);
    const long total = static_cast<long> (size) + m;
    // A length past the index range cannot be addressed; treat it like an allocation the heap
    // refuses instead of letting the sum overflow.
    if (total > INT_MAX)
    {
        std::fprintf (stderr, "%s::setsize(%ld) bad_alloc\n", name, total);
        throw std::bad_alloc();
    }
    auto fresh = allocateOrReport (total, name);
    buffer = std::move (fresh);
    length = static_cast<int> (total);
    modSize = m;
    modSizeF = static_cast<float> (m);
    readIndex = 2 * m;
    writeIndex = 0;
    state = 0.0f;
}

void modulatedline::mute() noexcept
{
    if (buffer != nullptr)
        zeroFill (buffer.get(), length);
    state = 0.0f;
    writeIndex = 0;
    readIndex = 2 * modSize;
}

void modulatedline::scaleMemory (float k) noexcept
{
    for (int i = 0; i < length; ++i)
        buffer[i] *= k;
    state *= k;
}

void modulatedline::divideMemory (float k) noexcept
{
    for (int i = 0; i < length; ++i)
        buffer[i] /= k;
    state /= k;
}

//==============================================================================
void comb::setsize (int n, int reserveSize)
{
    if (n < 1)
        return;
    const int kept = size < n ? size : n;
    const int wanted = n > reserveSize ? n : reserveSize;
    auto fresh = allocateOrReport (wanted, "comb");
    // The comb's own read flushes, so only clean values are carried over. The next write goes
    // to position 0, so age a lies at wanted - a.
    for (int age = 1; age <= kept; ++age)
        fresh[wanted - age] = flush (buffer[positionOfAge (age)]);
    buffer = std::move (fresh);
    capacity = wanted;
    filterStore = 0.0f;
    index = 0;
    size = n;
}

void comb::reserve (int n)
{
    if (n <= capacity)
        return;
    auto fresh = allocateOrReport (n, "comb");
    for (int age = 1; age <= capacity; ++age)
        fresh[n - age] = buffer[positionOfAge (age)];
    buffer = std::move (fresh);
    capacity = n;
    index = 0;
}

void comb::mute() noexcept
{
    if (buffer != nullptr)
        zeroFill (buffer.get(), capacity);
    filterStore = 0.0f;
    index = 0;
}

//==============================================================================
delayline_f::~delayline_f() = default;

void delayline_f::mute()
{
    if (buffer != nullptr)
        zeroFill (buffer.get(), size);
}

int delayline_f::msToSamples (float ms)
{
    const double samples = static_cast<double> (ms * sampleRate) * 0.001;
    // Truncation toward zero; values outside the int range saturate instead of being undefined.
    int n = 0;
    if (samples >= static_cast<double> (INT_MAX))
        n = INT_MAX;
    else if (samples <= static_cast<double> (INT_MIN))
        n = INT_MIN;
    else if (samples == samples)
        n = static_cast<int> (samples);
    return primeSizes ? nextPrime (n) : n;
}

void delayline_f::setsize (int n)
{
    if (n < 1)
        return;
    auto fresh = allocateOrReport (n, "delayline");
    if (size > 0)
    {
        const int kept = size < n ? size : n;
        const int first = size <= n ? n - size : 0;
        for (int i = 0; i < kept; ++i)
            fresh[first + i] = readTap (i);
    }
    const bool hadBuffer = buffer != nullptr;
    buffer = std::move (fresh);
    if (hadBuffer)
        index = 0;
    size = n;
}
} // namespace reverb
