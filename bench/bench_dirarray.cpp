// The directory array: naming every item and building the name index (what
// loading a directory does), and looking every name up once. Name sets:
// an application's tree, random names, names made of a 16-unit text written
// twice, and numbered level paths; 65 534, 150 000 and 200 000 entries.
// Reports ns per entry; every set should load within 1.5x of random names.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "archive/ZADirArray.h"

using namespace qv;

namespace {

constexpr int32_t Entries = 200000;

enum NameSet { AppTree, Random, Doubled, Levels };

UString MakeName(NameSet set, int32_t i, std::mt19937& rng) {
    static const char16_t alphabet[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
    switch (set) {
    case AppTree: // folders of a few hundred files
        return u"Program/Data/Folder" + IntToStr(i / 300) + u"/File_" + IntToStr(i) + u".dat";
    case Random: {
        UString n(32, u' ');
        for (auto& c : n)
            c = alphabet[rng() % 36];
        return n;
    }
    case Doubled: { // a 16-unit text written twice
        UString half(16, u' ');
        for (auto& c : half)
            c = alphabet[rng() % 36];
        return half + half;
    }
    case Levels:
        return u"app/data/level" + IntToStr(i % 1000) + u"/file_" + IntToStr(i) + u".dat";
    }
    return UString();
}

const std::vector<UString>& Names(NameSet set, int32_t count) {
    static std::map<std::pair<int, int32_t>, std::vector<UString>> cache;
    auto& v = cache[{set, count}];
    if (v.empty()) {
        std::mt19937 rng(static_cast<uint32_t>(set) * 7919u + 1);
        v.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            v.push_back(MakeName(set, i, rng));
    }
    return v;
}

const std::vector<UString>& Names() {
    return Names(AppTree, Entries);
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

// Loading one name set: every item named, then the first lookup builds the
// index.
void BM_LoadNameSet(benchmark::State& state) {
    const auto set = static_cast<NameSet>(state.range(0));
    const auto count = static_cast<int32_t>(state.range(1));
    const auto& names = Names(set, count);
    for (auto _ : state) {
        TZADirArray d;
        d.SetCount(count);
        for (int32_t i = 0; i < count; ++i)
            d.SetItemName(i, names[static_cast<size_t>(i)]);
        int32_t row = 0;
        d.FileExists(names.back(), row);
        benchmark::DoNotOptimize(row);
    }
    static const char* labels[] = {"app tree", "random", "doubled 16", "levels"};
    state.SetLabel(labels[set]);
    state.counters["ns/op"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void NameSetArgs(benchmark::internal::Benchmark* b) {
    for (int64_t count : {65534, 150000})
        for (int64_t set : {AppTree, Random, Doubled, Levels})
            b->Args({set, count});
}

} // namespace

BENCHMARK(BM_LoadNameSet)->Apply(NameSetArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameEveryItem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookUpEveryName)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
