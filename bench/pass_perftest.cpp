// Throughput of the renumbering pass on generated control files held in memory, so that the
// figures show the program's own work without the file system. Reading alone and the pass into a
// string are timed beside it, to tell where the time goes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "control_file_generator.h"
#include "control_file_stream.h"
#include "memory_stream.h"
#include "renumbering_pass.h"

namespace {

constexpr std::uint64_t kSeed = 1;

// Drops the output, so that only the pass is timed, not a growing copy in memory.
class DiscardSink final : public tallyset::ByteSink {
 public:
  bool writeAll(const char* data, std::size_t size) override {
    benchmark::DoNotOptimize(data);
    benchmark::DoNotOptimize(size);
    return true;
  }
};

// Generated once per size and shared by every benchmark of that size.
const std::string& inputOfSize(std::int64_t bytes) {
  static std::map<std::int64_t, std::string> inputs;
  auto [entry, fresh] = inputs.try_emplace(bytes);
  if (fresh) {
    entry->second = tallyset::bench::generateControlFile(static_cast<std::size_t>(bytes), kSeed);
  }
  return entry->second;
}

// Runs the whole pass once per iteration with a fresh reader and writer, as the program does, by
// `renumber`: the program's own choice of engine unless another is given.
template <typename Sink>
void renumberEachIteration(benchmark::State& state,
                           tallyset::PassOutcome (*renumber)(tallyset::ControlFileReader&,
                                                             tallyset::ControlFileWriter&) =
                               tallyset::renumberControlFile) {
  const std::string& input = inputOfSize(state.range(0));
  for (auto _ : state) {
    tallyset::MemorySource source(input);
    tallyset::ControlFileReader reader(source);
    Sink sink;
    tallyset::ControlFileWriter writer(sink);
    const tallyset::PassOutcome outcome = renumber(reader, writer);
    if (outcome.result != tallyset::PassResult::Completed || !writer.flush()) {
      state.SkipWithError("the pass did not complete");
      return;
    }
    benchmark::DoNotOptimize(sink);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

void BM_Renumber(benchmark::State& state) { renumberEachIteration<DiscardSink>(state); }

void BM_RenumberIntoString(benchmark::State& state) {
  renumberEachIteration<tallyset::StringSink>(state);
}

// The reader alone: reading a block at a time, each cut at a Ctrl-Z.
void BM_Read(benchmark::State& state) {
  const std::string& input = inputOfSize(state.range(0));
  for (auto _ : state) {
    tallyset::MemorySource source(input);
    tallyset::ControlFileReader reader(source);
    std::size_t bytes = 0;
    for (bool more = true; more;) {
      more = reader.refill(0);
      bytes += reader.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

constexpr std::int64_t kOneMegabyte = std::int64_t{1} << 20;

BENCHMARK(BM_Read)->Arg(kOneMegabyte)->Arg(16 * kOneMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Renumber)->Arg(kOneMegabyte)->Arg(16 * kOneMegabyte)->Unit(benchmark::kMillisecond);
// Each engine this CPU runs, by its name: the program takes the first.
const bool kEachEngine = [] {
  for (const tallyset::PassEngine& engine : tallyset::passEngines()) {
    if (!engine.runsHere()) continue;
    benchmark::RegisterBenchmark(("BM_RenumberBy/" + std::string(engine.name)).c_str(),
                                 [&engine](benchmark::State& state) {
                                   renumberEachIteration<DiscardSink>(state, engine.renumber);
                                 })
        ->Arg(16 * kOneMegabyte)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();
BENCHMARK(BM_RenumberIntoString)
    ->Arg(kOneMegabyte)
    ->Arg(16 * kOneMegabyte)
    ->Unit(benchmark::kMillisecond);

}  // namespace
