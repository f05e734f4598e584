/*
 * Meters rendered audio either in place or on a worker thread fed through a bounded queue. add
 * copies each piece and blocks while about four seconds of frames wait; the worker takes pieces in
 * order, rounds them as written when asked, feeds the one meter, and keeps the buffers as spares
 * for reuse. finish waits until the queue is empty and no piece is in flight, then hands over the
 * meter. A failure on the worker is stored and rethrown by the next add or finish.
 */
#include "measure/BackgroundMeter.h"

namespace korvane::render::measure
{
BackgroundMeter::BackgroundMeter(int numChannels, double sampleRate, const files::OutputFormat* asWritten,
                                 bool ownThread)
    : meter(numChannels, sampleRate), maxQueuedFrames((juce::int64)(sampleRate * 4.0))
{
    if (asWritten != nullptr)
        quantiser.emplace(*asWritten, numChannels);

    if (ownThread)
        thread = std::thread([this] { measureQueued(); });
}

BackgroundMeter::~BackgroundMeter()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        closing = true;
    }

    changed.notify_all();

    if (thread.joinable())
        thread.join();
}

void BackgroundMeter::measure(juce::AudioBuffer<float>& piece)
{
    if (quantiser)
        quantiser->round(piece, 0, piece.getNumSamples());

    meter.add(piece, 0, piece.getNumSamples());
}

void BackgroundMeter::add(const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    if (numSamples <= 0)
        return;

    if (!thread.joinable())
    {
        // Measured here and now, in a piece of its own as a queued one would be.
        scratch.setSize(buffer.getNumChannels(), numSamples, false, false, true);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            scratch.copyFrom(channel, 0, buffer, channel, start, numSamples);

        measure(scratch);
        return;
    }

    std::unique_lock<std::mutex> guard(lock);
    // Back-pressure: a stored failure also wakes the caller, so the error is rethrown rather than
    // waited on.
    changed.wait(guard, [this] { return queuedFrames < maxQueuedFrames || failure != nullptr; });

    if (failure != nullptr)
        std::rethrow_exception(failure);

    juce::AudioBuffer<float> piece;

    if (!spare.empty())
    {
        piece = std::move(spare.front());
        spare.pop_front();
    }

    // Copying happens unlocked so the worker can measure meanwhile; a reused spare keeps its
    // allocation.
    guard.unlock();
    piece.setSize(buffer.getNumChannels(), numSamples, false, false, true);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        piece.copyFrom(channel, 0, buffer, channel, start, numSamples);

    guard.lock();
    queue.push_back(std::move(piece));
    queuedFrames += numSamples;
    guard.unlock();
    changed.notify_all();
}

LoudnessMeter& BackgroundMeter::finish()
{
    std::unique_lock<std::mutex> guard(lock);
    // `measuring` covers a piece already popped but not finished, so an empty queue alone would
    // return too early.
    changed.wait(guard, [this] { return (queue.empty() && !measuring) || failure != nullptr; });

    if (failure != nullptr)
        std::rethrow_exception(failure);

    return meter;
}

void BackgroundMeter::measureQueued()
{
    std::unique_lock<std::mutex> guard(lock);

    for (;;)
    {
        changed.wait(guard, [this] { return !queue.empty() || closing; });

        if (closing)
            return; // after finish(), or after a failed render: what is left goes unmeasured

        auto piece = std::move(queue.front());
        queue.pop_front();
        measuring = true;
        guard.unlock();

        try
        {
            measure(piece);
        }
        catch (...)
        {
            guard.lock();
            failure = std::current_exception();
            // Zeroing the count wakes a blocked add, which then sees the failure and rethrows it.
            queue.clear();
            queuedFrames = 0;
            measuring = false;
            changed.notify_all();
            continue;
        }

        guard.lock();
        queuedFrames -= piece.getNumSamples();
        spare.push_back(std::move(piece));
        measuring = false;
        changed.notify_all();
    }
}
} // namespace korvane::render::measure
