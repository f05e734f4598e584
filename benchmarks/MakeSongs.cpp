// korvane-make-songs OUTPUT_FOLDER [NAME...]: writes the synthesised songs (all of them, or the
// ones named) as 24-bit 44.1 kHz stereo WAV files, the material that the renderer's benchmarks
// and measurements run on, and prints each file's length, how long it took to synthesise, its
// loudness and its true peak.

#include "demo/Songs.h"
#include "measure/Loudness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>
#include <iostream>

using namespace korvane::render;

namespace
{
// Used as the synthesis rate, the WAV header's rate and the divisor that turns sample counts into
// printed seconds.
constexpr double sampleRate = 44100.0;
constexpr int bitsPerSample = 24;

// Joins the song names with ", " for the usage text and for the unknown-name error.
juce::String listOfNames()
{
    juce::StringArray names;

    for (const auto& name : demo::songNames())
        names.add(name);

    return names.joinIntoString(", ");
}

// Returns the status it is given so that main can return usage(...) directly: 2 after a misuse, 0
// after a help request.
int usage(std::ostream& stream, int status)
{
    stream << "usage: korvane-make-songs OUTPUT_FOLDER [NAME...]\n"
           << "Writes the songs named (default: all of them) as 24-bit 44.1 kHz WAV files.\n"
           << "Songs: " << listOfNames() << std::endl;
    return status;
}

bool writeWav(const juce::AudioBuffer<float>& samples, const juce::File& target)
{
    // Deleted first because JUCE's file stream appends to an existing file, which would put the
    // new WAV after the old bytes.
    target.deleteFile();
    auto stream = target.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        stream.get(), sampleRate, (unsigned int)samples.getNumChannels(), bitsPerSample, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    // Fails if either the write or the flush fails.
    return writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples()) && writer->flush();
}

juce::String decibels(double value, const char* unit)
{
    // Non-finite values, such as the -inf loudness of silence, print as "-inf". Others get one
    // decimal, so -14.04 gives "-14.0 LUFS".
    return (std::isfinite(value) ? juce::String(value, 1) : juce::String("-inf")) + " " + unit;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
        return usage(std::cerr, 2);

    const juce::String first(argv[1]);

    // Help is only recognised as the first argument, where the folder would otherwise go.
    if (first == "--help" || first == "-h")
        return usage(std::cout, 0);

    std::vector<demo::Song> songs;

    // Every name after the folder must match a song; one unknown name exits with 2 before anything
    // is synthesised or written.
    for (int i = 2; i < argc; ++i)
    {
        auto song = demo::findSong(argv[i]);

        if (!song)
        {
            std::cerr << "korvane-make-songs: no song named " << argv[i] << " (songs: " << listOfNames()
                      << ")" << std::endl;
            return 2;
        }

        songs.push_back(*song);
    }

    // Giving no names means every preset song.
    if (songs.empty())
        songs = demo::songPresets();

    // A relative path is resolved against the working directory.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(first);

    if (!folder.createDirectory())
    {
        std::cerr << "korvane-make-songs: cannot create " << folder.getFullPathName() << std::endl;
        return 1;
    }

    for (const auto& song : songs)
    {
        // Only synthesis is timed; writing and measuring are not.
        const auto started = std::chrono::steady_clock::now();
        const auto samples = demo::synthesiseSong(song, sampleRate);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

        const auto file = folder.getChildFile(juce::String(song.name) + ".wav");

        // The first failed write stops the run with status 1, and files already written stay.
        if (!writeWav(samples, file))
        {
            std::cerr << "korvane-make-songs: cannot write " << file.getFullPathName() << std::endl;
            return 1;
        }

        const auto loudness = measure::measure(samples, sampleRate);
        // The length is samples over the rate: 10584000 samples at 44.1 kHz print as "240.0 s".
        std::cout << file.getFileName() << ": " << juce::String(samples.getNumSamples() / sampleRate, 1)
                  << " s, synthesised in " << juce::String(took.count(), 2) << " s, "
                  << decibels(loudness.integratedLufs, "LUFS") << ", LRA " << decibels(loudness.rangeLu, "LU")
                  << ", sample peak " << decibels(loudness.samplePeakDbfs, "dBFS") << ", true peak "
                  << decibels(loudness.strictTruePeakDbtp(), "dBTP") << std::endl;
    }

    return 0;
}
