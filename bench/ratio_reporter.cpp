/*
 * Collects the real time of each repetition while the benchmarks run, then compares benchmarks in
 * pairs and turns the result into an exit status. The library calls ReportRuns as results arrive
 * and Finalize at the end, so allMet() means something only after RunSpecifiedBenchmarks has
 * returned.
 */
#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace quill::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // Leaves out the mean, median and other aggregates the library reports beside the repetitions,
    // and runs with no iterations, which would divide by zero.
    if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
    // Keyed by the name without its arguments and options ("X/real_time" -> "X"). This
    // machine's speed drifts by a third from second to second, so each benchmark runs
    // several interleaved repetitions, of which one counts.
    const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    seconds_[run.run_name.function_name].push_back(seconds);
  }
}

double RatioReporter::secondsOf(const std::string& name) const {
  // A copy, so sorting leaves the recorded order alone; at() throws for a name that never ran,
  // which Finalize rules out first. The median of 1, 2, 4 and 9 is (2 + 4) / 2 = 3.
  std::vector<double> each = seconds_.at(name);
  std::sort(each.begin(), each.end());
  if (counted_ == Repetitions::fastest) return each.front();
  const std::size_t half = each.size() / 2;
  return each.size() % 2 == 1 ? each[half] : (each[half - 1] + each[half]) / 2;
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::printf("\n%s repetition of each, as a ratio of its reference\n%-30s %-30s %8s %8s\n",
              counted_ == Repetitions::fastest ? "fastest" : "median", "benchmark", "reference", "ratio", "target");
  for (const RatioTarget& target : targets_) {
    // A filter on the command line may leave out either side; such a target is not printed and
    // does not count as missed.
    if (!seconds_.contains(target.benchmark) || !seconds_.contains(target.reference)) continue;
    const double ratio = secondsOf(target.benchmark) / secondsOf(target.reference);
    const bool met = ratio <= target.limit;
    allMet_ = allMet_ && met;
    std::printf("%-30s %-30s %8.3f %7s%.2f %s\n", target.benchmark.c_str(), target.reference.c_str(), ratio,
                "<= ", target.limit, met ? "ok" : "MISSED");
  }
}

int runWithTargets(int argc, char** argv, std::vector<RatioTarget> targets, Repetitions counted, int repetitions) {
  // Defaults that the command line can still override.
  std::vector<char*> arguments(argv, argv + argc);
  std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Placed right after the program's name, ahead of the caller's flags, because the last of two
  // equal flags wins. The vector holds bare pointers, so both strings must outlive the parsing.
  arguments.insert(arguments.begin() + 1, {repeat.data(), interleave});
  argc = static_cast<int>(arguments.size());
  argv = arguments.data();
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistake and gives status
  // 2, apart from the 1 of a missed target.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  RatioReporter reporter(std::move(targets), counted);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.allMet() ? 0 : 1;
}

}  // namespace quill::bench
