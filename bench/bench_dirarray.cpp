// The directory array with 200 000 entries: naming every item (which builds
// the name index) and looking every name up once. Reports ns per operation.
#include <benchmark/benchmark.h>

#include <vector>

#include "archive/ZADirArray.h"

using namespace qv;

namespace {

constexpr int32_t Entries = 200000;

// Names shaped like an application's tree: folders of a few hundred files.
const std::vector<UString>& Names() {
    static const std::vector<UString> names = [] {
        std::vector<UString> v;
        v.reserve(Entries);
        for (int32_t i = 0; i < Entries; ++i)
            v.push_back(u"Program/Data/Folder" + IntToStr(i / 300) + u"/File_" + IntToStr(i) +
                        u".dat");
        return v;
    }();
    return names;
}

void NameAll(TZADirArray& d) {
    const auto& names = Names();
    d.SetCount(Entries);
    for (int32_t i = 0; i < Entries; ++i)
        d.SetItemName(i, names[static_cast<size_t>(i)]);
}

void BM_NameEveryItem(benchmark::State& state) {
    for (auto _ : state) {
        TZADirArray d;
        NameAll(d);
        benchmark::DoNotOptimize(d.Count());
    }
    state.SetItemsProcessed(state.iterations() * Entries);
    state.counters["ns/op"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * Entries,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LookUpEveryName(benchmark::State& state) {
    TZADirArray d;
    NameAll(d);
    // Lookups by another spelling: the index folds A to Z.
    std::vector<UString> queries;
    for (const auto& n : Names())
        queries.push_back(UpperAscii(n));
    int32_t row = 0;
    d.FileExists(queries[0], row); // the table is built before timing
    for (auto _ : state) {
        int64_t found = 0;
        for (const auto& q : queries) {
            d.FileExists(q, row);
            found += row;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * Entries);
    state.counters["ns/op"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * Entries,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_NameEveryItem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookUpEveryName)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
