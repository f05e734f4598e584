#include "measure/InterpolatedPeak.h"

#include "measure/TruePeak.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvane::render::measure
{
namespace
{
constexpr unsigned taps = 49;
constexpr double almostZero = 0.000001;
constexpr double pi = 3.141592653589793;

// libebur128's interpolation factor for a rate: none from 192 kHz up.
unsigned factorFor(unsigned long sampleRate)
{
    return sampleRate < 96000 ? 4 : sampleRate < 192000 ? 2 : 0;
}

#if defined(__SSE2__)
// The phases' outputs for the 2 * registers frames from `samples` on.
template <size_t registers, typename Phases>
__m128d largestInRegisters(const Phases& phases, const double* samples, __m128d largest)
{
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));

    for (const auto& phase : phases)
    {
        __m128d sums[registers];

        for (size_t r = 0; r < registers; ++r)
            sums[r] = _mm_setzero_pd();

        for (size_t tap = 0; tap < phase.coefficients.size(); ++tap)
        {
            const __m128d coefficient = _mm_set1_pd(phase.coefficients[tap]);
            const double* from = samples - phase.delays[tap];

            for (size_t r = 0; r < registers; ++r)
                sums[r] = _mm_add_pd(sums[r], _mm_mul_pd(_mm_loadu_pd(from + 2 * r), coefficient));
        }

        for (size_t r = 0; r < registers; ++r)
        {
            const __m128d output = _mm_cvtps_pd(_mm_cvtpd_ps(sums[r])); // a float, as libebur128 keeps it
            largest = _mm_max_pd(_mm_and_pd(output, magnitude), largest);
        }
    }

    return largest;
}
#endif

#if defined(__x86_64__)
// As largestInRegisters, four frames to a register where the processor has AVX2: the same sums
// in the same order in every lane (this file is built without contracting a multiply and an add).
template <typename Phases>
__attribute__((target("avx2"))) double scanFourToARegister(const Phases& phases, const double* samples,
                                                           size_t& frame, size_t end, double largest)
{
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    __m256d largestFour = _mm256_set1_pd(largest);

    for (; frame + 16 <= end; frame += 16)
        for (const auto& phase : phases)
        {
            __m256d sums[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                               _mm256_setzero_pd()};

            for (size_t tap = 0; tap < phase.coefficients.size(); ++tap)
            {
                const __m256d coefficient = _mm256_set1_pd(phase.coefficients[tap]);
                const double* from = samples + frame - phase.delays[tap];

                for (size_t r = 0; r < 4; ++r)
                    sums[r] =
                        _mm256_add_pd(sums[r], _mm256_mul_pd(_mm256_loadu_pd(from + 4 * r), coefficient));
            }

            for (size_t r = 0; r < 4; ++r)
            {
                const __m256d output =
                    _mm256_cvtps_pd(_mm256_cvtpd_ps(sums[r])); // a float, as libebur128 keeps it
                largestFour = _mm256_max_pd(_mm256_and_pd(output, magnitude), largestFour);
            }
        }

    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, largestFour);
    return std::max({largest, lanes[0], lanes[1], lanes[2], lanes[3]});
}
#endif

// The largest magnitude of the phases' outputs for frames `first` to `end` of `samples`, each
// output summed tap by tap as libebur128 sums it.
template <typename Phases>
double scan(const Phases& phases, const double* samples, size_t first, size_t end, double largest)
{
    size_t frame = first;

#if defined(__x86_64__)
    static const bool fourToARegister = __builtin_cpu_supports("avx2");

    if (fourToARegister)
        largest = scanFourToARegister(phases, samples, frame, end, largest);
#endif

#if defined(__SSE2__)
    // Frames two to a register, every lane adding its taps in libebur128's order; eight frames
    // at a time, so that four sums are under way while each add completes. maxpd returns its
    // second operand when either is a NaN: the running maximum stays, as in libebur128.
    __m128d largestPair = _mm_set1_pd(largest);

    for (; frame + 8 <= end; frame += 8)
        largestPair = largestInRegisters<4>(phases, samples + frame, largestPair);

    for (; frame + 2 <= end; frame += 2)
        largestPair = largestInRegisters<1>(phases, samples + frame, largestPair);

    alignas(16) double lanes[2];
    _mm_store_pd(lanes, largestPair);
    largest = std::max({largest, lanes[0], lanes[1]});
#endif

    for (; frame < end; ++frame)
    {
        for (const auto& phase : phases)
        {
            double sum = 0.0;

            for (size_t tap = 0; tap < phase.coefficients.size(); ++tap)
                sum += samples[frame - phase.delays[tap]] * phase.coefficients[tap];

            const double output = std::abs((double)(float)sum);
            largest = output > largest ? output : largest;
        }
    }

    return largest;
}
} // namespace

InterpolatedPeak::InterpolatedPeak(int numChannels, unsigned long sampleRate)
    : recent((size_t)std::max(0, numChannels)), interpolatedPeaks(recent.size(), 0.0f),
      samplePeaks(recent.size(), 0.0f)
{
    const unsigned factor = factorFor(sampleRate);

    if (factor == 0)
        return;

    // The coefficients as libebur128 makes them, in its order of operations (the same libm
    // gives the same sines and cosines); the ones it leaves out are left out.
    phases.resize(factor);

    for (unsigned j = 0; j < taps; ++j)
    {
        const double m = (double)j - (double)(taps - 1) * 0.5;
        double c = 1.0;

        if (std::fabs(m) > almostZero)
            c = std::sin(m * pi / (double)factor) / (m * pi / (double)factor);

        c *= 0.5 * (1.0 - std::cos((double)j * (2.0 * pi) / (double)(taps - 1)));

        if (std::fabs(c) > almostZero)
        {
            phases[j % factor].coefficients.push_back(c);
            phases[j % factor].delays.push_back(j / factor);
        }
    }

    history = (taps + factor - 1) / factor - 1;

    for (auto& channel : recent)
        channel.assign(history, 0.0);
}

void InterpolatedPeak::add(const float* const* channels, size_t numFrames)
{
    for (size_t channel = 0; channel < recent.size(); ++channel)
    {
        // Every value compared is a float, so the largest is one too.
        const float* in = channels[channel];
        samplePeaks[channel] = largestMagnitude(in, numFrames, samplePeaks[channel]);

        if (phases.empty())
            continue;

        samples.resize(history + numFrames);
        std::copy(recent[channel].begin(), recent[channel].end(), samples.begin());
        std::copy(in, in + numFrames, samples.begin() + (long)history);
        interpolatedPeaks[channel] =
            (float)scan(phases, samples.data(), history, history + numFrames, interpolatedPeaks[channel]);
        std::copy(samples.end() - (long)history, samples.end(), recent[channel].begin());
    }
}

double InterpolatedPeak::truePeak() const
{
    float largest = 0.0f;

    for (size_t channel = 0; channel < samplePeaks.size(); ++channel)
        largest = std::max({largest, interpolatedPeaks[channel], samplePeaks[channel]});

    return largest;
}

double InterpolatedPeak::samplePeak() const
{
    float largest = 0.0f;

    for (const float peak : samplePeaks)
        largest = std::max(largest, peak);

    return largest;
}
} // namespace korvane::render::measure
