// In-process costs of an insertion: the searches alone on every shape, the
// fast searches against the generic engine, pathological inputs (which must
// stay linear), and whole calls on files of 4 KiB, 1 MiB and 64 MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "addline.h"
#include "api/insertion.h"
#include "locate/placement.h"
#include "locate/search.h"
#include "platform/env.h"
#include "shapes.h"

namespace addline::bench {
namespace {

constexpr int64_t kSizes[] = {4 << 10, 1 << 20, 64 << 20};

CodePage CodePageOf(const Shape& shape) {
  return CodePage::FromLocaleName(shape.locale);
}

// The searches and the composition of one insertion, without the file.
void BM_Plan(benchmark::State& state, const std::string& name) {
  const Shape shape = MakeShape(name, static_cast<size_t>(state.range(0)));
  const CodePage cp = CodePageOf(shape);
  for (auto _ : state) {
    Edit plan = PlanInsertion(shape.text, "new=1", shape.sectionBegin,
                              shape.sectionEnd, shape.anchor, shape.after,
                              shape.comment, cp, {});
    benchmark::DoNotOptimize(plan);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(shape.text.size()));
}

// One search on a shape's whole text, by the fast path or by the generic
// engine: the section begin search of the ordinary file, the backward anchor
// search of the commented file.
template <bool kGeneric>
void BM_FindSectionBegin(benchmark::State& state) {
  const Shape shape =
      MakeShape("ordinary", static_cast<size_t>(state.range(0)));
  const CodePage cp = CodePageOf(shape);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kGeneric ? GenericFindUncommented(shape.text, shape.sectionBegin,
                                          shape.comment, cp)
                 : FindUncommented(shape.text, shape.sectionBegin,
                                   shape.comment, cp, MatchOptions()));
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(shape.text.size()));
}

template <bool kGeneric>
void BM_FindLastCommentedAnchor(benchmark::State& state) {
  const Shape shape =
      MakeShape("commented", static_cast<size_t>(state.range(0)));
  const CodePage cp = CodePageOf(shape);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kGeneric ? GenericFindLastUncommented(shape.text, shape.anchor,
                                              shape.comment, cp)
                 : FindLastUncommented(shape.text, shape.anchor, shape.comment,
                                       cp, MatchOptions()));
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(shape.text.size()));
}

// Inputs on which the fast searches give up: their cost must still grow
// linearly with the size of the text.
struct Pathological {
  const char* name;
  std::string text, pattern, marker;
};

Pathological MakePathological(int which, size_t size) {
  const size_t m = std::min<size_t>(size / 2, 1 << 20);
  switch (which) {
    case 0:
      return {"periodic-pattern-1MiB", std::string(size, 'a'),
              std::string(m, 'a') + "b", ";"};
    case 1:
      return {"rejected-candidates-one-line", ";" + std::string(size, 'a'),
              "aa", ";"};
    default: {
      std::string text;
      while (text.size() < size) text += "ab";
      return {"periodic-marker-1MiB", text + "\r\nkey", "key",
              text.substr(1, m)};
    }
  }
}

void BM_Pathological(benchmark::State& state, int which, bool last) {
  const Pathological p =
      MakePathological(which, static_cast<size_t>(state.range(0)));
  const CodePage cp;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        last
            ? FindLastUncommented(p.text, p.pattern, p.marker, cp,
                                  MatchOptions())
            : FindUncommented(p.text, p.pattern, p.marker, cp, MatchOptions()));
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(p.text.size()));
}

// A file of a shape in a directory of its own, gone with the object.
class ShapeFile {
 public:
  explicit ShapeFile(const Shape& shape)
      : dir_(std::filesystem::temp_directory_path() /
             ("addline-bench-" + std::to_string(getpid()))),
        path_((dir_ / "bench.ini").string()) {
    std::filesystem::create_directories(dir_);
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(shape.text.data(), 1, shape.text.size(), f);
    std::fclose(f);
  }
  ~ShapeFile() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// The floor of a whole call in process, as bench/floor.c does it: read the
// file, write it with the line to the temporary file, fsync, rename.
void BM_Floor(benchmark::State& state) {
  const Shape shape =
      MakeShape("ordinary", static_cast<size_t>(state.range(0)));
  const ShapeFile file(shape);
  const std::string temp = file.path() + ".temp";
  for (auto _ : state) {
    const int in = open(file.path().c_str(), O_RDONLY);
    struct stat st;
    fstat(in, &st);
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<char[]> text = std::make_unique_for_overwrite<char[]>(size);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = read(in, text.get() + got, size - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(in);
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const size_t half = size / 2;
    bool ok = write(out, text.get(), half) == static_cast<ssize_t>(half) &&
              write(out, "new=1\r\n", 7) == 7 &&
              write(out, text.get() + half, size - half) ==
                  static_cast<ssize_t>(size - half) &&
              fsync(out) == 0;
    ok = close(out) == 0 && ok;
    if (!ok || got != size || rename(temp.c_str(), file.path().c_str()) != 0) {
      state.SkipWithError("floor failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(shape.text.size()));
}

// A whole call on a file of the ordinary shape: read, search, write, flush,
// rename. The file grows by one line per iteration.
void BM_InsertLine(benchmark::State& state) {
  const Shape shape =
      MakeShape("ordinary", static_cast<size_t>(state.range(0)));
  const ShapeFile file(shape);
  const std::string& path = file.path();
  const InsertRequest request{path.c_str(),
                              "new=1",
                              "",
                              shape.sectionBegin.c_str(),
                              shape.sectionEnd.c_str(),
                              shape.anchor.c_str(),
                              shape.after,
                              shape.comment.c_str(),
                              ""};
  const CodePage cp = CodePageOf(shape);
  for (auto _ : state) {
    SysError error = 0;
    if (InsertLine(*Env::Default(), cp, request, &error) != ADDLINE_OK) {
      state.SkipWithError("insertion failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(shape.text.size()));
}

void RegisterAll() {
  for (const std::string& name : ShapeNames()) {
    auto* b = benchmark::RegisterBenchmark(("BM_Plan/" + name).c_str(), BM_Plan,
                                           name);
    for (int64_t size : kSizes) b->Arg(size);
    b->Unit(benchmark::kMillisecond);
  }
  for (auto* b :
       {benchmark::RegisterBenchmark("BM_FindSectionBegin/fast",
                                     BM_FindSectionBegin<false>),
        benchmark::RegisterBenchmark("BM_FindSectionBegin/generic",
                                     BM_FindSectionBegin<true>),
        benchmark::RegisterBenchmark("BM_FindLastCommentedAnchor/fast",
                                     BM_FindLastCommentedAnchor<false>),
        benchmark::RegisterBenchmark("BM_FindLastCommentedAnchor/generic",
                                     BM_FindLastCommentedAnchor<true>)}) {
    for (int64_t size : kSizes) b->Arg(size);
    b->Unit(benchmark::kMillisecond);
  }
  for (int which = 0; which < 3; ++which) {
    for (bool last : {false, true}) {
      const std::string name = std::string("BM_Pathological/") +
                               MakePathological(which, 2).name +
                               (last ? "/last" : "/first");
      benchmark::RegisterBenchmark(name.c_str(), BM_Pathological, which, last)
          ->Arg(1 << 20)
          ->Arg(8 << 20)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (auto* b :
       {benchmark::RegisterBenchmark("BM_WholeCall/floor", BM_Floor),
        benchmark::RegisterBenchmark("BM_WholeCall/addline", BM_InsertLine)}) {
    for (int64_t size : kSizes) b->Arg(size);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

}  // namespace
}  // namespace addline::bench

int main(int argc, char** argv) {
  addline::bench::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
