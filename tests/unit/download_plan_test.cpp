/*
 * Runs planDownload over a table of cases held entirely in memory. Small builders turn short names
 * into digests, manifest files, installed chunk indexes and staged objects. After planning, nameOf
 * and the two described functions turn the plan back into strings of the same short names, so a
 * failure reads in the table's own terms. Each case then compares the units to fetch, the byte
 * sums and the rebuilds, the lists with their order. The plan's units are pointers to files and
 * chunks, so a case's files must outlive the plan made from them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/hex.h"
#include "engine/plans/download_plan.h"

namespace quill {
namespace {

using ::testing::ElementsAreArray;

// Digests named in the tables: the name's bytes in hexadecimal, padded with zeros.
Digest named(const std::string& name) {
  // Each byte becomes two hex digits, so "x1" gives 7831 and then sixty zeros. The resize also
  // cuts: names longer than 32 bytes that share their first 32 would become the same digest.
  std::string text = encodeHex({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
  text.resize(64, '0');
  return Digest(text);
}

// Undoes named() by stopping at the first zero byte of the padding, so it gives back names of up
// to 32 bytes that hold no zero byte themselves.
std::string nameOf(const Digest& digest) {
  std::string name;
  for (const std::uint8_t byte : digest.bytes()) {
    if (byte == 0) break;
    name.push_back(static_cast<char>(byte));
  }
  return name;
}

// With the chunk list left empty the file can only be fetched as one unit, shown as "file <h>" in
// the expected lists.
ManifestFile whole(std::string p, const std::string& h, std::int64_t s) { return {std::move(p), s, named(h), {}, {}}; }

// The size is summed from the chunks, so a case cannot contradict itself: {a, b} makes a file of
// 10 + 20 = 30 bytes, and a chunk listed twice counts twice.
ManifestFile chunked(std::string p, const std::string& h, std::vector<Chunk> chunks) {
  std::int64_t s = 0;
  for (const Chunk& chunk : chunks) s += chunk.s;
  return {std::move(p), s, named(h), {}, std::move(chunks)};
}

// An installed copy's index holding these chunk digests, one after another, each 1000
// bytes on from the one before.
ChunkIndex holding(std::initializer_list<std::string> digests) {
  ChunkIndex index;
  std::int64_t offset = 0;
  for (const std::string& h : digests) {
    // The length 1 is filler. The expected sums follow the manifest's chunk sizes instead: with a
    // and c installed, the table wants 50 bytes reused (10 + 40), not 2.
    index.emplace(named(h), ChunkSpan{offset, 1});
    offset += 1000;
  }
  return index;
}

// Chunks an earlier run left in the work file of file `file`, one after another, each
// 1000 bytes on from the one before.
StagedObjects inWorkOf(std::string file, std::initializer_list<std::string> digests) {
  StagedObjects staged;
  std::int64_t offset = 0;
  for (const std::string& h : digests) {
    // The third member stays at its default here, and described() then prints the work file's bare
    // name, as in "staged b@q1+1000".
    staged.chunks.emplace(named(h), StagedChunk{named(file), offset});
    offset += 1000;
  }
  return staged;
}

// An earlier work file of file `file` found complete, holding these chunks one after
// another, each 1000 bytes on from the one before.
StagedObjects completed(std::string file, std::initializer_list<std::string> digests) {
  StagedObjects staged;
  // The digest goes into both sets. With the first alone, as in the case of the staged whole file,
  // the file counts by its full size; marked completed as well, it counts by its distinct chunks,
  // so {a, b, a} gives 30 and not 40.
  staged.files.insert(named(file));
  staged.completed.insert(named(file));
  std::int64_t offset = 0;
  for (const std::string& h : digests) {
    // The true marks a chunk that lies in a finished file, which described() shows with "files/"
    // before the name.
    staged.chunks.emplace(named(h), StagedChunk{named(file), offset, true});
    offset += 1000;
  }
  return staged;
}

// Whole files and chunks whose first bytes an earlier run kept: so many of each, by
// the name of its digest.
StagedObjects begun(std::initializer_list<std::pair<std::string, std::int64_t>> files,
                    std::initializer_list<std::pair<std::string, std::int64_t>> chunks) {
  StagedObjects staged;
  for (const auto& [h, bytes] : files) {
    // A whole file's kept bytes start at offset 0 of a part file of its own, while a chunk's lie
    // at offset 1000 inside a work file. The expected strings show only how many bytes were kept.
    staged.objectPrefixes.emplace(named(h), KeptPrefix{"files/" + h + ".part", 0, bytes, named("k")});
  }
  for (const auto& [h, bytes] : chunks) {
    staged.chunkPrefixes.emplace(named(h), KeptPrefix{"w.part", 1000, bytes, named("k")});
  }
  return staged;
}

// "<path>: <source> <digest>, …" for each rebuild, in plan order; installed pieces
// and staged ones also say where they lie.
std::vector<std::string> described(const std::vector<Rebuild>& rebuilds, const std::vector<ManifestFile>& todo) {
  std::vector<std::string> lines;
  for (const Rebuild& rebuild : rebuilds) {
    std::string line = todo[rebuild.file].p + ":";
    for (const Piece& piece : rebuild.pieces) {
      switch (piece.source) {
        case Piece::Source::installed:
          line += " installed " + nameOf(piece.digest) + "@" + std::to_string(piece.span.offset);
          break;
        case Piece::Source::staged:
          // The offset comes from the piece's span, while the file and the "files/" mark come from
          // stagedAt.
          line += " staged " + nameOf(piece.digest) + "@" + (piece.stagedAt.whole ? "files/" : "") +
                  nameOf(piece.stagedAt.file) + "+" + std::to_string(piece.span.offset);
          break;
        case Piece::Source::fetched:
          line += " fetched " + nameOf(piece.digest);
          break;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// "file <h>" or "chunk <h>", in plan order, with " kept <bytes>" where an earlier run
// kept its first bytes.
std::vector<std::string> described(const DownloadPlan& plan) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < plan.units.size(); ++i) {
    const Unit& unit = plan.units[i];
    names.push_back(std::holds_alternative<const ManifestFile*>(unit)
                        ? "file " + nameOf(std::get<const ManifestFile*>(unit)->h)
                        : "chunk " + nameOf(std::get<const Chunk*>(unit)->h));
    // Kept prefixes are keyed by a unit's position in plan.units, not by digest, so reordering the
    // units without the map would attach the bytes to the wrong unit.
    if (const auto kept = plan.kept.find(i); kept != plan.kept.end()) {
      names.back() += " kept " + std::to_string(kept->second.bytes);
    }
  }
  return names;
}

TEST(DownloadPlan, UnitsSourcesAndByteSums) {
  // Each size is double the one before, so a sum shows which chunks went into it: 50 can only be a
  // and c, 70 only a, b and c, as long as each counts once.
  const Chunk a{named("a"), 10}, b{named("b"), 20}, c{named("c"), 40}, d{named("d"), 80};
  struct Case {
    const char* name;
    std::vector<ManifestFile> todo;
    InstalledChunks installed;
    StagedObjects staged;
    std::vector<std::string> units;
    // Bytes still to fetch, bytes taken from installed copies and bytes already in staging. A
    // chunk used in several places counts once in these. The underscore keeps the last apart from
    // the staged input above.
    std::int64_t total, reused, staged_;
    std::vector<std::string> rebuilds;
    // Unlike the sums above, this counts every path and every repeat: two files of 5 bytes with
    // one digest and another of 7 give a total of 12 but 17 to write. Files already complete in
    // staging add nothing.
    std::int64_t toWrite;
  };
  // To trace one case: staging holds c at 0 and b at 1000 in q1's work file. File q needs b and c,
  // so it fetches nothing and is rebuilt first; p fetches a and takes b from that same work file.
  // That makes total 10, staged 20 + 40 = 60 with b counted once, and toWrite 30 + 60 = 90.
  const std::vector<Case> cases = {
      {"nothing to do", {}, {}, {}, {}, 0, 0, 0, {}, 0},
      {"whole files in the order given",
       {whole("x", "x1", 5), whole("y", "y1", 7)},
       {},
       {},
       {"file x1", "file y1"},
       12,
       0,
       0,
       {},
       12},
      {"two whole files with the same bytes are fetched once, and install copies the second",
       {whole("x", "same", 5), whole("copy/x", "same", 5), whole("y", "y1", 7)},
       {},
       {},
       {"file same", "file y1"},
       12,
       0,
       0,
       {},
       17},
      {"chunks shared across files are fetched once, at their first use",
       {chunked("p", "p1", {a, b}), chunked("q", "q1", {b, c, a})},
       {},
       {},
       {"chunk a", "chunk b", "chunk c"},
       70,
       0,
       0,
       {"p: fetched a fetched b", "q: fetched b fetched c fetched a"},
       30 + 70},
      {"a chunk repeated inside one file is fetched once and written twice",
       {chunked("p", "p1", {a, a, b})},
       {},
       {},
       {"chunk a", "chunk b"},
       30,
       0,
       0,
       {"p: fetched a fetched a fetched b"},
       40},
      {"chunks found in the file's installed copy are reused, the rest fetched",
       {chunked("p", "p1", {a, b, c})},
       {{"p", holding({"a", "c"})}},
       {},
       {"chunk b"},
       20,
       50,
       0,
       {"p: installed a@0 fetched b installed c@1000"},
       70},
      {"another file's installed copy is no source: the chunk is fetched for the file that lacks it",
       {chunked("p", "p1", {a, b}), chunked("q", "q1", {a, c})},
       {{"p", holding({"a", "b"})}},
       {},
       {"chunk a", "chunk c"},
       50,
       30,
       0,
       {"p: installed a@0 installed b@1000", "q: fetched a fetched c"},
       30 + 50},
      {"a chunk reused by two files counts once",
       {chunked("p", "p1", {a}), chunked("q", "q1", {a, d})},
       {{"p", holding({"a"})}, {"q", holding({"a"})}},
       {},
       {"chunk d"},
       80,
       10,
       0,
       {"p: installed a@0", "q: installed a@0 fetched d"},
       10 + 90},
      {"a staged whole file needs nothing, not even its chunks",
       {whole("x", "x1", 5), chunked("p", "p1", {a, b})},
       {},
       {{named("x1"), named("p1")}, {}, {}, {}, {}},
       {},
       0,
       0,
       35,
       {},
       0},
      {"a completed work file counts by its chunks, a repeated one once",
       {chunked("p", "p1", {a, b, a})},
       {},
       completed("p1", {"a", "b"}),
       {},
       0,
       0,
       30,
       {},
       0},
      {"a completed work file's chunks that its installed copy holds count as reused",
       {chunked("p", "p1", {a, b})},
       {{"p", holding({"b"})}},
       completed("p1", {"a"}),
       {},
       0,
       20,
       10,
       {},
       0},
      {"a later file takes a shared chunk from a completed file's staged copy",
       {chunked("p", "p1", {a, b}), chunked("q", "q1", {b, c})},
       {},
       completed("p1", {"a", "b"}),
       {"chunk c"},
       40,
       0,
       30,
       {"q: staged b@files/p1+1000 fetched c"},
       60},
      {"staged chunks are not fetched again and count once",
       {chunked("p", "p1", {a, b}), chunked("q", "q1", {b, c})},
       {},
       inWorkOf("q1", {"c", "b"}),
       {"chunk a"},
       10,
       0,
       60,
       {"q: staged b@q1+1000 staged c@q1+0", "p: fetched a staged b@q1+1000"},
       30 + 60},
      {"the installed copy is preferred over staging",
       {chunked("p", "p1", {a, b})},
       {{"p", holding({"a"})}},
       inWorkOf("p1", {"a", "b"}),
       {},
       0,
       10,
       20,
       {"p: installed a@0 staged b@p1+1000"},
       30},
      {"a staged chunk digest does not stand for a whole file of that digest",
       {whole("x", "a", 10)},
       {},
       inWorkOf("w", {"a"}),
       {"file a"},
       10,
       0,
       0,
       {},
       10},
      {"files that fetch nothing are rebuilt first; two paths of one digest are rebuilt once",
       {chunked("p", "p1", {c}), chunked("q", "q1", {a}), chunked("copy/q", "q1", {a})},
       {{"q", holding({"a"})}, {"copy/q", holding({"a"})}},
       {},
       {"chunk c"},
       40,
       10,
       0,
       {"q: installed a@0", "p: fetched c"},
       40 + 10 + 10},
      {"a whole file an earlier run began fetches only the rest; its kept bytes count as staged",
       {whole("x", "x1", 5), whole("y", "y1", 7)},
       {},
       begun({{"x1", 3}}, {}),
       {"file x1 kept 3", "file y1"},
       9,
       0,
       3,
       {},
       12},
      {"a chunk an earlier run began fetches only the rest, written into its file",
       {chunked("p", "p1", {a, b})},
       {},
       begun({}, {{"b", 5}}),
       {"chunk a", "chunk b kept 5"},
       25,
       0,
       5,
       {"p: fetched a fetched b"},
       30},
      {"a begun chunk that the installed copy holds is reused and its kept bytes count for nothing",
       {chunked("p", "p1", {a, b})},
       {{"p", holding({"a"})}},
       begun({}, {{"a", 4}}),
       {"chunk b"},
       20,
       10,
       0,
       {"p: installed a@0 fetched b"},
       30},
      {"the kept bytes of a chunk do not stand for a whole file of its digest, nor the other way round",
       {whole("x", "a", 10), chunked("p", "p1", {b})},
       {},
       begun({{"b", 6}}, {{"a", 4}}),
       {"file a", "chunk b"},
       30,
       0,
       0,
       {"p: fetched b"},
       30},
      {"a whole file fetched once for two paths counts its kept bytes once",
       {whole("x", "same", 5), whole("copy/x", "same", 5)},
       {},
       begun({{"same", 2}}, {}),
       {"file same kept 2"},
       3,
       0,
       2,
       {},
       10},
  };
  for (const Case& item : cases) {
    // The checks below do not stop at a failure, so the case's name has to go with each message.
    SCOPED_TRACE(item.name);
    const DownloadPlan plan = planDownload(listOf(item.todo), item.installed, item.staged);
    // Order matters in this comparison, and an empty expected list matches only an empty plan.
    EXPECT_THAT(described(plan), ElementsAreArray(item.units));
    EXPECT_EQ(plan.total, item.total);
    EXPECT_EQ(plan.reused, item.reused);
    EXPECT_EQ(plan.staged, item.staged_);
    // Whole files have no entry here even when they are fetched, so cases made of them alone
    // expect an empty list.
    EXPECT_THAT(described(plan.rebuilds, item.todo), ElementsAreArray(item.rebuilds));
    EXPECT_EQ(plan.toWrite, item.toWrite);
  }
}

}  // namespace
}  // namespace quill
