#include "ratio_reporter.h"

#include <cstdio>

namespace quill::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
    // Keyed by the name without its arguments and options ("X/real_time" -> "X"). This
    // machine's speed drifts by a third from second to second, so each benchmark runs
    // several interleaved repetitions and its fastest one counts.
    const std::string name = run.run_name.function_name;
    const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    const auto [entry, added] = seconds_.try_emplace(name, seconds);
    if (!added && seconds < entry->second) entry->second = seconds;
  }
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::printf("\nfastest repetition of each, as a ratio of its reference\n%-28s %-22s %8s %8s\n", "benchmark",
              "reference", "ratio", "target");
  for (const RatioTarget& target : targets_) {
    const auto measured = seconds_.find(target.benchmark);
    const auto reference = seconds_.find(target.reference);
    if (measured == seconds_.end() || reference == seconds_.end()) continue;
    const double ratio = measured->second / reference->second;
    const bool met = ratio <= target.limit;
    allMet_ = allMet_ && met;
    std::printf("%-28s %-22s %8.3f %7s%.2f %s\n", target.benchmark.c_str(), target.reference.c_str(), ratio,
                "<= ", target.limit, met ? "ok" : "MISSED");
  }
}

int runWithTargets(int argc, char** argv, std::vector<RatioTarget> targets) {
  // Defaults that the command line can still override.
  std::vector<char*> arguments(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, {repetitions, interleave});
  argc = static_cast<int>(arguments.size());
  argv = arguments.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  RatioReporter reporter(std::move(targets));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.allMet() ? 0 : 1;
}

}  // namespace quill::bench
