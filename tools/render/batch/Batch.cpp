/*
 * Works through a list of items on worker threads while the calling thread pumps the message loop,
 * hands finished items on in order and redraws a progress line. SharedState, guarded by one mutex,
 * holds each item's fraction, stage, done flag and failure, plus the next index to start and the
 * first failure. Workers claim indices by incrementing started; SlotProgress writes into its
 * item's slot, and ProgressLine reads all slots to draw. Unless keepGoing is set, the first
 * failure stops new claims and is rethrown after every thread joins.
 */
#include "batch/Batch.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <exception>
#include <iostream>
#include <thread>

namespace korvane::render::batch
{
namespace
{
struct SharedState
{
    // Every vector is sized once to the item count and never resized, so each index keeps its own
    // slot while workers write.
    explicit SharedState(size_t count)
        : fractions(count, 0.0), stages(count), done(count, false), failures(count)
    {
    }

    std::mutex lock;
    std::vector<double> fractions;
    std::vector<juce::String> stages;
    std::vector<bool> done;
    std::vector<std::exception_ptr> failures;
    // The next index to hand out, and so also how many items have started.
    size_t started = 0;
    std::exception_ptr failure; // the first, which stops the run unless it keeps going
};

struct SlotProgress : FileProgress
{
    SlotProgress(SharedState& s, size_t i) : state(s), index(i) {}

    void update(double fraction, const juce::String& stage) override
    {
        const std::lock_guard<std::mutex> guard(state.lock);
        // Clamped so a stray value cannot push an item past its own weight in the total.
        state.fractions[index] = juce::jlimit(0.0, 1.0, fraction);
        state.stages[index] = stage;
    }

    SharedState& state;
    size_t index;
};

// One line on stderr, redrawn in place: file k of n, what it is doing, elapsed and remaining.
class ProgressLine
{
public:
    explicit ProgressLine(bool shouldShow) : visible(shouldShow) {}

    // Clearing here also wipes the line when run leaves by an exception.
    ~ProgressLine() { clear(); }

    void draw(const std::vector<Batch::Item>& items, SharedState& state, double elapsed)
    {
        if (!visible)
            return;

        double total = 0.0, completed = 0.0;
        juce::StringArray running;
        size_t started = 0;

        {
            const std::lock_guard<std::mutex> guard(state.lock);
            started = state.started;

            for (size_t i = 0; i < items.size(); ++i)
            {
                // Items are weighed by their seconds of audio, at least 0.1 so a zero-length item
                // still counts. A 60 s item at 50 % beside an unstarted 0 s item gives 30 of 60.1,
                // about 0.5.
                const double weight = juce::jmax(0.1, items[i].seconds);
                total += weight;
                completed += weight * (state.done[i] ? 1.0 : state.fractions[i]);

                // Only items started and not yet done are listed as running.
                if (i < state.started && !state.done[i])
                    running.add(items[i].name + " " +
                                juce::String(juce::roundToInt(state.fractions[i] * 100.0)) + "%" +
                                (state.stages[i].isNotEmpty() ? " " + state.stages[i] : juce::String()));
            }
        }

        const double fraction = total > 0.0 ? completed / total : 0.0;
        // Remaining time scales elapsed by what is left: 30 s elapsed at 0.25 done gives 90 s,
        // "1:30". Below 1 % the estimate is too rough and reads "?".
        const auto remaining =
            fraction > 0.01 ? minutesAndSeconds(elapsed * (1.0 - fraction) / fraction) : juce::String("?");

        juce::String line;
        // At least "file 1" shows, even before any item has started.
        line << "file " << juce::String((juce::int64)juce::jmax((size_t)1, started)) << " of "
             << juce::String((juce::int64)items.size()) << ": " << running.joinIntoString(", ")
             << "  elapsed " << minutesAndSeconds(elapsed) << ", remaining " << remaining;

        // Carriage return plus the ANSI erase-line code redraws over the previous line instead of
        // scrolling.
        std::cerr << "\r\033[K" << line << std::flush;
        drawn = true;
    }

    void clear()
    {
        if (drawn)
            std::cerr << "\r\033[K" << std::flush;

        drawn = false;
    }

private:
    bool visible;
    bool drawn = false;
};
} // namespace

juce::String minutesAndSeconds(double seconds)
{
    // Rounded to whole seconds and never negative: 125.6 s reads "2:06".
    const int whole = juce::jmax(0, juce::roundToInt(seconds));
    return juce::String(whole / 60) + ":" + juce::String(whole % 60).paddedLeft('0', 2);
}

void Batch::run(const std::vector<Item>& items, const BatchSettings& settings,
                const std::function<void(size_t, FileProgress&)>& work,
                const std::function<void(size_t, std::exception_ptr)>& finished)
{
    SharedState state(items.size());
    std::atomic<int> running{0};

    auto worker = [&]
    {
        for (;;)
        {
            size_t index = 0;

            {
                const std::lock_guard<std::mutex> guard(state.lock);

                // No new item is claimed after a failure unless keepGoing is set, nor once every
                // item has started.
                if ((state.failure && !settings.keepGoing) || state.started >= items.size())
                    break;

                index = state.started++;
            }

            SlotProgress progress(state, index);

            try
            {
                work(index, progress);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> guard(state.lock);
                // The failure is kept with its own index; the first one also goes to state.failure
                // for the rethrow.
                state.failures[index] = std::current_exception();

                if (!state.failure)
                    state.failure = state.failures[index];
            }

            const std::lock_guard<std::mutex> guard(state.lock);
            // Done is set under the lock after any failure is stored, so reportFinished never sees
            // an item done without its failure.
            state.done[index] = true;
        }

        // The message loop below keeps turning until every worker has left its loop.
        --running;
    };

    // Between 1 and the item count: 8 jobs over 3 items gives 3 threads, 0 jobs gives 1, and with
    // no items the one thread ends at once.
    const int count = juce::jlimit(1, juce::jmax(1, (int)items.size()), settings.jobs);
    std::vector<std::thread> threads;
    // Set before any thread starts, so no worker can decrement it first.
    running = count;

    for (int i = 0; i < count; ++i)
        threads.emplace_back(worker);

    ProgressLine line(settings.showProgress);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    size_t reported = 0;

    // Walks forward from the last item handed on and stops at the first one not done, so
    // `finished` sees items in index order even when later ones end first. If item 2 ends before
    // item 0, nothing is handed on until item 0 is done.
    auto reportFinished = [&]
    {
        for (;;)
        {
            std::exception_ptr failure;

            {
                const std::lock_guard<std::mutex> guard(state.lock);

                if (reported >= items.size() || !state.done[reported])
                    return;

                failure = state.failures[reported];
            }

            // Without keeping going, a failure ends the run once the running items end.
            if (failure && !settings.keepGoing)
                return;

            // The progress line is wiped first so whatever `finished` prints does not land in the
            // middle of it.
            line.clear();
            // Called outside the lock, so slow work in `finished` does not hold up the workers.
            finished(reported++, failure);
        }
    };

    // This thread serves the workers' requests for instances while they run. The dispatch loop
    // only returns when its time is up, so it runs in short turns: the end of the last worker is
    // noticed at once, not up to a redraw's interval later.
    double drawnAt = 0.0;

    while (running > 0)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        reportFinished();
        const double elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        // Redraws at most ten times a second.
        if (elapsed - drawnAt >= 0.1)
        {
            line.draw(items, state, elapsed);
            drawnAt = elapsed;
        }
    }

    // Every worker has already left its loop, so these joins return promptly.
    for (auto& thread : threads)
        thread.join();

    line.clear();
    // Hands on items that finished after the loop's last turn.
    reportFinished();

    // With keepGoing set, failures only reach `finished` and the run itself returns normally.
    if (state.failure && !settings.keepGoing)
        std::rethrow_exception(state.failure);
}
} // namespace korvane::render::batch
