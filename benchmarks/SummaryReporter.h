#pragma once

// The console table, then a summary a benchmark program prints after it from the runs it keeps:
// each run once, or its median where there are repetitions.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <vector>

class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);

        for (const auto& run : runs)
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                keep(run);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printSummary();
    }

protected:
    virtual void keep(const Run& run) = 0;
    virtual void printSummary() = 0;
};
