// The audio path allocates nothing and frees nothing. Every heap call made while a counter is
// armed is counted: operator new, which this file replaces, and malloc, calloc, realloc and
// free, which the link wraps (-Wl,--wrap, see CMakeLists.txt) for all the code linked into this
// program, the plug-in's and the framework's compiled with it, so that JUCE's HeapBlock, which
// calls std::malloc, is seen too.

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace korvane::test;

namespace
{
std::atomic<bool> counting{false};
std::atomic<long> heapCalls{0};

void noteHeapCall()
{
    if (counting.load(std::memory_order_relaxed))
        heapCalls.fetch_add(1, std::memory_order_relaxed);
}

struct HeapCallCounter
{
    HeapCallCounter()
    {
        heapCalls = 0;
        counting = true;
    }
    ~HeapCallCounter() { counting = false; }
    long count() const { return heapCalls.load(); }
};
} // namespace

extern "C"
{
    void* __real_malloc(std::size_t size);
    void* __real_calloc(std::size_t count, std::size_t size);
    void* __real_realloc(void* block, std::size_t size);
    void __real_free(void* block);

    void* __wrap_malloc(std::size_t size)
    {
        noteHeapCall();
        return __real_malloc(size);
    }

    void* __wrap_calloc(std::size_t count, std::size_t size)
    {
        noteHeapCall();
        return __real_calloc(count, size);
    }

    void* __wrap_realloc(void* block, std::size_t size)
    {
        noteHeapCall();
        return __real_realloc(block, size);
    }

    // Freeing nothing is no heap call; JUCE's buffers do it whenever one that refers to other
    // memory goes away.
    void __wrap_free(void* block)
    {
        if (block != nullptr)
            noteHeapCall();

        __real_free(block);
    }
}

// The C++ heap goes through the wrapped malloc and free, and is counted there.
void* operator new(std::size_t size)
{
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

// Each kind of heap call made here counts once. (The results escape through a volatile pointer,
// so that the compiler cannot drop the calls.)
TEST(HeapCalls, EveryKindIsCounted)
{
    void* volatile escaped = nullptr;
    HeapCallCounter counter;
    escaped = std::malloc(16);
    escaped = std::realloc(escaped, 32);
    std::free(escaped);
    escaped = std::calloc(4, 4);
    std::free(escaped);
    escaped = new int(1);
    delete static_cast<int*>(escaped);

    {
        juce::HeapBlock<char> block(8);
        escaped = block.get();
    }

    EXPECT_EQ(counter.count(), 9);
}

// Blocks of every size up to the prepared maximum, in both paths, allocate nothing.
TEST_F(Processor, ProcessingAllocatesNothing)
{
    const int maximum = 512;
    prepare(processor, 48000.0, maximum);
    juce::AudioBuffer<float> buffer(2, maximum);
    juce::MidiBuffer midi;
    const auto signal = loudSignal(2, maximum, 48000.0, 2.0f);

    for (bool truePeak : {false, true})
    {
        set(processor.dbTP, truePeak ? 1.0f : 0.0f);
        set(processor.dbEnable, 1.0f);

        // The first block after the latency changed (here from preparing, or from the other path)
        // runs before counting starts: the processor reports its latency from the audio thread,
        // as hosts that take it only while audio runs need, and on a change the framework tells
        // the host's wrapper under the lock of its listener list. That happens only on a change;
        // every block after it, counted below, leaves the latency as it is.
        processor.processBlock(buffer, midi);

        HeapCallCounter counter;

        for (int size = 1; size <= maximum; ++size)
        {
            juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, size);

            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom(ch, 0, signal[(size_t)ch].data(), size);

            processor.processBlock(block, midi);
        }

        EXPECT_EQ(counter.count(), 0) << (truePeak ? "true peak" : "normal");
    }
}
