// Any bytes as the component state a host hands to IComponent::setState of the built bundle:
// nothing may crash, hang or leak, and whatever the bytes, the component's own state afterwards
// is either the one it had or one that reads back through the same path unchanged.

#include "FuzzTarget.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Steinberg;

namespace
{
// Aborting makes libFuzzer record the input as a crash.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "VST3 state fuzzer: %s\n", what);
    std::abort();
}

// Compares all the bytes of a TUID.
bool sameId(const TUID a, const TUID b)
{
    return std::memcmp(a, b, sizeof(TUID)) == 0;
}

// A host's stream over bytes in memory, with a size it can tell, as most hosts hand over.
class MemoryStream : public IBStream, public ISizeableStream
{
public:
    MemoryStream() = default;
    // Copies the bytes; reading starts at position 0.
    MemoryStream(const uint8_t* data, size_t size) : bytes(data, data + size) {}

    const std::vector<uint8_t>& data() const { return bytes; }

    // FUnknown and IBStream get the IBStream base, ISizeableStream its own base, and anything else
    // null with kNoInterface. The reference count stays fixed, so nothing is added here.
    tresult PLUGIN_API queryInterface(const TUID iid, void** object) override
    {
        if (sameId(iid, IBStream_iid) || sameId(iid, FUnknown_iid))
            *object = static_cast<IBStream*>(this);
        else if (sameId(iid, ISizeableStream_iid))
            *object = static_cast<ISizeableStream*>(this);
        else
        {
            *object = nullptr;
            return kNoInterface;
        }

        return kResultOk;
    }

    // Lives on the caller's stack; the count is not needed.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // Copies what is left, up to the bytes asked for, and a negative request counts as 0. For
    // example, with 10 bytes at position 8, a request for 5 gives 2. At the end it still answers
    // kResultOk with 0 bytes read.
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // The subtraction cannot wrap, since seek and setStreamSize never leave the position past
        // the end.
        const auto available =
            (int32)std::min<size_t>(bytes.size() - position, (size_t)std::max(numBytes, 0));
        if (available > 0)
            std::memcpy(buffer, bytes.data() + position, (size_t)available);

        position += (size_t)available;

        if (numBytesRead != nullptr)
            *numBytesRead = available;

        return kResultOk;
    }

    // Overwrites from the position, growing the vector when the write runs past the end. For
    // example, 4 bytes at position 2 and a write of 5 give 7 bytes.
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;

        if (numBytes > 0)
        {
            bytes.resize(std::max(bytes.size(), position + (size_t)numBytes));
            std::memcpy(bytes.data() + position, buffer, (size_t)numBytes);
            position += (size_t)numBytes;
        }

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    // Any mode other than current or end counts from the start. A target before 0 or past the end
    // is refused and leaves the position as it was.
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekCur   ? (int64)position
                           : mode == kIBSeekEnd ? (int64)bytes.size()
                                                : 0;
        const int64 target = base + pos;

        if (target < 0 || target > (int64)bytes.size())
            return kResultFalse;

        position = (size_t)target;

        if (result != nullptr)
            *result = target;

        return kResultTrue;
    }

    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos != nullptr)
            *pos = (int64)position;

        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize(int64& size) override
    {
        size = (int64)bytes.size();
        return kResultOk;
    }

    tresult PLUGIN_API setStreamSize(int64 size) override
    {
        bytes.resize((size_t)size);
        // Pulls the position back inside a shrunken stream, so that read stays in range.
        position = std::min(position, bytes.size());
        return kResultOk;
    }

private:
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

// The bundle's module and one processor component, loaded once.
struct Bundle
{
    // Opens the module, then calls ModuleEntry with its handle before asking for the factory.
    Bundle()
    {
        handle = dlopen(KORVANE_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            fail(dlerror());

        auto entry = (bool (*)(void*))dlsym(handle, "ModuleEntry");
        auto getFactory = (IPluginFactory * (*)()) dlsym(handle, "GetPluginFactory");

        if (entry == nullptr || getFactory == nullptr || !entry(handle))
            fail("the module has no usable entry points");

        factory = getFactory();

        // Takes the first class of the audio-effect category that also creates as an IComponent; a
        // class that fails to create is passed over.
        for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        {
            PClassInfo info{};

            if (factory->getClassInfo(i, &info) == kResultOk &&
                std::strcmp(info.category, kVstAudioEffectClass) == 0 &&
                factory->createInstance(info.cid, Vst::IComponent_iid, (void**)&component) == kResultOk)
                break;
        }

        // Initialised with no host context.
        if (component == nullptr || component->initialize(nullptr) != kResultOk)
            fail("no processor component");

        // Kept once, so that every input can start from it.
        MemoryStream fresh;

        if (component->getState(&fresh) != kResultOk)
            fail("a fresh component gives no state");

        freshState = fresh.data();
    }

    std::vector<uint8_t> state() const
    {
        MemoryStream stream;

        if (component->getState(&stream) != kResultOk)
            fail("getState failed");

        return stream.data();
    }

    // The result is not checked: a refusal shows up as an unchanged state.
    void setState(const std::vector<uint8_t>& bytes) const
    {
        MemoryStream stream(bytes.data(), bytes.size());
        component->setState(&stream);
    }

    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    std::vector<uint8_t> freshState;
};

// Made in LLVMFuzzerInitialize. Both libFuzzer and the replayer call that before the first input,
// because this file defines it.
Bundle* bundle = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    bundle = new Bundle();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input starts from the fresh state.
    bundle->setState(bundle->freshState);
    // The reference is what the component reports after the reset, not freshState itself. That way
    // the check compares the component's own output on both sides, even if it saves different
    // bytes from what it was given.
    const auto before = bundle->state();

    MemoryStream stream(data, size);
    // Whether the bytes were applied is judged only by comparing the states before and after, not
    // by the result.
    bundle->component->setState(&stream);
    const auto after = bundle->state();

    // An unchanged state means the bytes were refused or changed nothing, and there is nothing
    // more to check.
    if (after != before)
    {
        // A state was applied: it must survive a save and a restore unchanged.
        bundle->setState(after);

        if (bundle->state() != after)
            fail("a restored state does not read back the same");
    }

    return 0;
}
