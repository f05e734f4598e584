// Feeds every file in the given folders (or the given files) to a fuzz target once, in a build
// without libFuzzer, so that the ordinary test run replays the seeds and every input that once
// crashed or hung a target.

#include "FuzzTarget.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
std::vector<std::filesystem::path> inputsIn(const std::filesystem::path& path)
{
    std::vector<std::filesystem::path> files;

    if (std::filesystem::is_directory(path))
    {
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file())
                files.push_back(entry.path());

        std::sort(files.begin(), files.end());
    }
    else if (std::filesystem::is_regular_file(path))
    {
        files.push_back(path);
    }

    return files;
}
} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);

    int replayed = 0;

    for (int i = 1; i < argc; ++i)
    {
        if (!std::filesystem::exists(argv[i]))
        {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 1;
        }

        for (const auto& file : inputsIn(argv[i]))
        {
            std::ifstream stream(file, std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(stream), {}};
            std::fprintf(stderr, "%s (%zu bytes)\n", file.c_str(), bytes.size());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }

    std::printf("replayed %d inputs\n", replayed);
    return 0;
}
