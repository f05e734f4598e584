#pragma once

// What a fuzz target defines: libFuzzer, or the replayer of an ordinary build, calls it.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Optional (hence weak): runs once before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
