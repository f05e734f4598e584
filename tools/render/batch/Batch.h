#pragma once

// Several files at once: worker threads take the files in turn while this thread, the message
// thread, creates and destroys the plug-in instances they ask for and draws the progress line.

#include <juce_core/juce_core.h>

#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace korvane::render::batch
{
// How far one file has come, told by the thread working on it.
class FileProgress
{
public:
    virtual ~FileProgress() = default;

    // `fraction` of the whole file's work, 0 to 1; `stage` says what is being done ("pass 2").
    virtual void update(double fraction, const juce::String& stage = {}) = 0;
};

// How the files of a run are worked through.
struct BatchSettings
{
    int jobs = 1;           // files at once, each on a worker thread of its own
    bool keepGoing = false; // a file that fails does not stop the others
    bool showProgress = false;
};

class Batch
{
public:
    struct Item
    {
        juce::String name;
        double seconds = 0.0; // of audio: weighs the file in the time remaining
    };

    // `work` runs on a worker thread for each item; `finished` runs here, on the calling
    // (message) thread, for each item in order once it and every item before it are done, with
    // the item's failure or null. Unless the settings keep going, the first failure stops new
    // items from starting, and it is rethrown once the running ones end.
    static void run(const std::vector<Item>& items, const BatchSettings& settings,
                    const std::function<void(size_t index, FileProgress& progress)>& work,
                    const std::function<void(size_t index, std::exception_ptr failure)>& finished);
};

// "1:05"
juce::String minutesAndSeconds(double seconds);
} // namespace korvane::render::batch
