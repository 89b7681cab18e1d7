// Micro-benchmarks of the conversion's hot paths, on in-memory sample data.
#include <string>
#include <vector>

#include "17monipdb/location_text.h"
#include "17monipdb/17monipdb_reader.h"
#include "qqwry/qqwry_writer.h"
#include "qqwry/string_table.h"
#include "ranges/range_list.h"
#include "sample_database.h"
#include <benchmark/benchmark.h>

namespace ipconv {
namespace {

constexpr std::uint32_t kEntries = 200000;

struct Sample {
  std::vector<std::uint8_t> image = make_sample_database(kEntries, 1);
  IpDatabasePtr source;
  IpDatabasePtr list;
  std::vector<std::string> texts;  // GBK countries and areas, in record order

  Sample() {
    source = ip_database_new(image.data(), static_cast<std::uint32_t>(image.size()), &source_ops);
    source_open(source.get());
    list = build_range_list(source.get());
    IpRecord r{};
    for (std::uint32_t i = 0; source_get(source.get(), &r, i); ++i) {
      texts.emplace_back(r.country);
      texts.emplace_back(r.area);
    }
  }
};

Sample& sample() {
  static Sample s;
  return s;
}

void BM_NormalizeLocationText(benchmark::State& state) {
  IpDatabase* source = sample().source.get();
  IpRecord r{};
  std::uint32_t i = 0;
  for (auto _ : state) {
    source_get(source, &r, i);
    benchmark::DoNotOptimize(r.area);
    if (++i == source->count) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeLocationText);

void BM_BuildRangeList(benchmark::State& state) {
  IpDatabase* source = sample().source.get();
  for (auto _ : state) {
    IpDatabasePtr list = build_range_list(source);
    benchmark::DoNotOptimize(list->count);
  }
  state.SetItemsProcessed(state.iterations() * source->count);
}
BENCHMARK(BM_BuildRangeList)->Unit(benchmark::kMillisecond);

void BM_StringTableInternAndFind(benchmark::State& state) {
  const auto& texts = sample().texts;
  for (auto _ : state) {
    KeyStore store;
    StringTable* table = string_table_new(&store);
    for (const std::string& text : texts) {
      if (string_table_find(table, text.c_str()) == nullptr) {
        string_table_intern(table, text.c_str())->value = placement_new(0, &store);
      }
    }
    string_table_free(table);
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_StringTableInternAndFind)->Unit(benchmark::kMillisecond);

void BM_WriteOutputDatabase(benchmark::State& state) {
  IpDatabase* list = sample().list.get();
  for (auto _ : state) {
    QqwryImage image;
    benchmark::DoNotOptimize(qqwry_build(list, &image));
  }
  state.SetItemsProcessed(state.iterations() * list->count);
}
BENCHMARK(BM_WriteOutputDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ipconv

BENCHMARK_MAIN();
