// The environment merge and PATH parsing at 100, 10,000 and 100,000 entries. Their cost
// must grow linearly; growth.py turns the figures into growth per tenfold input.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/environment_block.h"
#include "platform/program_search.h"

namespace {

std::u16string Ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::u16string Upcase(std::u16string text)
{
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 0x20);
    }
    return text;
}

// `count` variables like a desktop's, every tenth name coming back later in lower case.
std::u16string EnvironmentBlock(long count)
{
    std::u16string block;
    for (long i = 0; i < count; ++i) {
        const std::string name = (i % 10 == 9 ? "variable_" : "VARIABLE_") + std::to_string(i % 10 == 9 ? i - 5 : i);
        block += Ascii(name + "=C:\\Program Files\\Some Vendor\\value " + std::to_string(i));
        block += u'\0';
    }
    block += u'\0';
    return block;
}

// A PATH value of `count` entries, every fifth one quoted.
std::u16string PathValue(long count)
{
    std::u16string path;
    for (long i = 0; i < count; ++i) {
        const std::string entry = "C:\\Program Files\\Vendor " + std::to_string(i) + "\\bin";
        path += Ascii(i % 5 == 0 ? "\"" + entry + "\";" : entry + ";");
    }
    return path;
}

void EnvironmentMerge(benchmark::State& state)
{
    const std::u16string block = EnvironmentBlock(state.range(0));
    const std::u16string upcased = Upcase(block);
    for (auto _ : state) {
        const auto merged = ProcessLauncher::MergeEnvironment(block, upcased);
        benchmark::DoNotOptimize(ProcessLauncher::MakeEnvironmentBlock(merged, u"C:\\Windows"));
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void PathParsing(benchmark::State& state)
{
    const std::u16string path = PathValue(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ProcessLauncher::SplitPathList(path));
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(EnvironmentMerge)->Arg(100)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN);
BENCHMARK(PathParsing)->Arg(100)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
