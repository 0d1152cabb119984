// Throughput of the JSON tree on generated documents:
//   BM_Parse/n   reads a document of n objects of six members each into a root
//   BM_Format/n  writes the tree of that document back to text as a new string
//   BM_FormatInto/n  the same into one reused buffer: the writer without the first
//                touch of fresh memory, which dominates BM_Format on some systems
//   BM_Force/n   creates n distinct members under one object by path
// Parse and format report bytes per second of JSON text. Each runs at n and 2n, so the
// two times show how the cost grows with n.
#include "json/jsontree.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// An export-like document: one object with an array of n variables, each an object of
// six members (strings with and without escapes, an integer, a fraction, a boolean).
std::string makeDocument(std::int64_t n)
{
    static const char* const kTypes[] = {"int16", "uint16", "float", "bool"};
    static const char* const kAreas[] = {"coil", "holding_register", "imput_register"};
    std::string text = "{\n  \"modbusSlave\": \"17\",\n  \"variables\": [\n";
    for (std::int64_t i = 0; i < n; ++i) {
        std::string index = std::to_string(i);
        text += "    {\n      \"variable\": \"PLC1#Pump" + index + "_Flow\",\n";
        text += "      \"dataType\": \"" + std::string(kTypes[i % 4]) + "\",\n";
        text += "      \"modbusAddress\": " + std::to_string(40001 + i % 20000) + ",\n";
        text += "      \"modbusRegType\": \"" + std::string(kAreas[i % 3]) + "\",\n";
        text += "      \"scale\": " + std::to_string(i % 100) + ".25,\n";
        text += "      \"description\": \"Flow of pump \\\"" + index + "\\\" in m3/h\"\n";
        text += i + 1 < n ? "    },\n" : "    }\n";
    }
    text += "  ]\n}\n";
    return text;
}

void BM_Parse(benchmark::State& state)
{
    const std::string text = makeDocument(state.range(0));
    for (auto _ : state) {
        TJsonNode root;
        root.Parse(text);
        benchmark::DoNotOptimize(root.GetCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["doc_MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_Format(benchmark::State& state)
{
    TJsonNode root;
    root.Parse(makeDocument(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = root.GetValue();
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
    state.counters["doc_MB"] = static_cast<double>(size) / 1e6;
}

void BM_FormatInto(benchmark::State& state)
{
    TJsonNode root;
    root.Parse(makeDocument(state.range(0)));
    std::string text;
    for (auto _ : state) {
        text.clear();
        root.AppendFormat(text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_Force(benchmark::State& state)
{
    // Paths as the device record uses them: one object, n distinct member names.
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(state.range(0)));
    char name[32];
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        std::snprintf(name, sizeof name, "tags/t_%08llx-%08llx",
                      static_cast<unsigned long long>(i * 2654435761u % 4294967291u),
                      static_cast<unsigned long long>(i));
        paths.emplace_back(name);
    }
    for (auto _ : state) {
        TJsonNode root;
        for (const std::string& path : paths) benchmark::DoNotOptimize(root.Force(path));
        benchmark::DoNotOptimize(root.Child(0)->GetCount());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Parse)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Format)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatInto)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Force)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
