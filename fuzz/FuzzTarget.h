#pragma once

// What a fuzz target defines: libFuzzer, or the replayer of an ordinary build, calls it.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Optional: runs once before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
