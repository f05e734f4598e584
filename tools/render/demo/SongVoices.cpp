/*
 * Sets up and runs the small room. Each delay line's length is scaled from its 44.1 kHz count to
 * the actual rate. process() cuts the buffer into runs that end where the nearest line wraps, so
 * processRun() can walk plain pointers. Within a run, the four damped combs are summed, the sum is
 * copied to both sides, each side goes through its own two all-passes, and the result is added to
 * channels 0 and 1 at the wet gain.
 */
#include "demo/SongVoices.h"

#include <algorithm>

namespace korvane::render::demo::songs
{
Reverb::Line Reverb::makeLine(int lengthAt44k, double sampleRate)
{
    Line line;
    // At 48 kHz the 1116 comb becomes round(1214.7) = 1215 samples; the floor of 1 keeps a line
    // from ever being empty.
    line.samples.assign((size_t)juce::jmax(1, (int)std::lround(lengthAt44k * sampleRate / 44100.0)), 0.0f);
    return line;
}

Reverb::Reverb(double sampleRate, double feedbackGain, double dampingAmount)
    : feedback((float)feedbackGain), damping((float)dampingAmount)
{
    constexpr int combLengths[4] = {1116, 1188, 1277, 1356};
    constexpr int leftLengths[2] = {556, 441}, rightLengths[2] = {579, 464};

    for (int i = 0; i < 4; ++i)
        combs[i] = makeLine(combLengths[i], sampleRate);

    for (int i = 0; i < 2; ++i)
    {
        left[i] = makeLine(leftLengths[i], sampleRate);
        right[i] = makeLine(rightLengths[i], sampleRate);
    }
}

namespace
{
// How far `line` can go before its position wraps.
size_t untilWrap(const std::vector<float>& samples, size_t position)
{
    // This is never 0, since a position that reaches the end is reset to 0 at once.
    return samples.size() - position;
}

void allPass(std::vector<float>& samples, size_t& position, float* signal, int count)
{
    float* delayed = samples.data() + position;

    for (int i = 0; i < count; ++i)
    {
        const float input = signal[i];
        signal[i] = delayed[i] - input;
        delayed[i] = input + 0.5f * delayed[i];
    }

    position += (size_t)count;

    if (position == samples.size())
        position = 0;
}
} // namespace

void Reverb::process(const float* send, juce::AudioBuffer<float>& buffer, double gain)
{
    auto* leftOut = buffer.getWritePointer(0);
    auto* rightOut = buffer.getWritePointer(1);
    size_t shortest = combs[0].samples.size();

    for (const auto* line : {&combs[1], &combs[2], &combs[3], &left[0], &left[1], &right[0], &right[1]})
        shortest = std::min(shortest, line->samples.size());

    // A run never exceeds any line's length, so each half of sum (left, then right) always holds
    // it.
    sum.resize(2 * shortest);

    for (int done = 0; done < buffer.getNumSamples();)
    {
        size_t run = (size_t)(buffer.getNumSamples() - done);

        for (const auto* line :
             {&combs[0], &combs[1], &combs[2], &combs[3], &left[0], &left[1], &right[0], &right[1]})
            run = std::min(run, untilWrap(line->samples, line->position));

        processRun(send + done, leftOut + done, rightOut + done, (int)run, (float)gain);
        done += (int)run;
    }
}

void Reverb::processRun(const float* send, float* leftOut, float* rightOut, int count, float wet)
{
    float* l = sum.data();
    float* r = sum.data() + sum.size() / 2;
    std::fill(l, l + count, 0.0f);

    for (int c = 0; c < 4; ++c)
    {
        auto& line = combs[c];
        float* delayed = line.samples.data() + line.position;
        float state = combState[c];

        for (int i = 0; i < count; ++i)
        {
            const float out = delayed[i];
            state = out + damping * (state - out); // the walls soak up the top
            // Each comb hears a quarter of the send, so the four together add it up once.
            delayed[i] = 0.25f * send[i] + feedback * state;
            l[i] += out;
        }

        combState[c] = state;
        line.position += (size_t)count;

        if (line.position == line.samples.size())
            line.position = 0;
    }

    // Both sides start from the same comb sum; only their all-passes set them apart.
    std::copy(l, l + count, r);

    for (int a = 0; a < 2; ++a)
    {
        allPass(left[a].samples, left[a].position, l, count);
        allPass(right[a].samples, right[a].position, r, count);
    }

    for (int i = 0; i < count; ++i)
    {
        leftOut[i] += wet * l[i];
        rightOut[i] += wet * r[i];
    }
}
} // namespace korvane::render::demo::songs
