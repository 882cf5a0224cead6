// In-process costs of an insertion: the searches alone on every shape,
// adversarial inputs (which must stay linear), and whole calls on files of
// 4 KiB, 1 MiB and 64 MiB.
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
#include "platform/posix/locale_code_page.h"
#include "shapes.h"

namespace addline::bench {
namespace {

constexpr int64_t kSizes[] = {4 << 10, 1 << 20, 64 << 20};

CodePage CodePageOf(const Shape& shape) {
  return CodePageFromLocaleName(shape.locale);
}

// The searches and the composition of one insertion, without the file, in
// MB/s of the text searched. With `utf16`, the shape's text and strings
// widened to UTF-16LE.
void BM_Plan(benchmark::State& state, const std::string& name, bool utf16) {
  Shape shape = MakeShape(name, static_cast<size_t>(state.range(0)));
  CodePage cp = CodePageOf(shape);
  std::string line = shape.line;
  if (utf16) {
    cp = CodePage::FromNumber(kUtf16LeCodePage);
    for (std::string* s : {&shape.text, &shape.sectionBegin, &shape.sectionEnd,
                           &shape.anchor, &shape.comment, &line}) {
      *s = Widened(*s);
    }
    for (std::string& m : shape.moreComments) m = Widened(m);
  }
  MatchOptions options;
  options.eol = shape.eol == "lf"     ? Eol::kLf
                : shape.eol == "crlf" ? Eol::kCrLf
                                      : DetectEol(shape.text, cp);
  options.ignoreCase = shape.ignoreCase;
  options.atLineStart = shape.atLineStart;
  for (const std::string& m : shape.moreComments) {
    options.moreCommentMarkers.push_back(m);
  }
  for (auto _ : state) {
    if (shape.command == "remove") {
      Edit plan = PlanRemoval(shape.text, line, shape.sectionBegin,
                              shape.sectionEnd, shape.comment, cp, options);
      benchmark::DoNotOptimize(plan);
      continue;
    }
    Edit plan =
        PlanInsertion(shape.text, line, shape.sectionBegin, shape.sectionEnd,
                      shape.anchor, shape.after, shape.comment, cp, options);
    benchmark::DoNotOptimize(plan);
    if (shape.once) {
      benchmark::DoNotOptimize(
          SectionHoldsLine(shape.text, line, shape.sectionBegin,
                           shape.sectionEnd, shape.comment, cp, options));
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(shape.text.size()));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(shape.text.size()) / 1e6,
                         benchmark::Counter::kIsIterationInvariantRate);
}

// Adversarial inputs: a search that repeated work over the same bytes, or
// kept a copy of the text, would show it here as cost growing faster than
// the text.
struct Adversarial {
  const char* name;
  int codePage;
  std::string text, pattern, marker;
};

Adversarial MakeAdversarial(int which, size_t size) {
  const size_t m = std::min<size_t>(size / 2, 1 << 20);
  switch (which) {
    case 0:
      return {"periodic-pattern-1MiB", 0, std::string(size, 'a'),
              std::string(m, 'a') + "b", ";"};
    case 1:
      return {"rejected-candidates-one-line", 0, ";" + std::string(size, 'a'),
              "aa", ";"};
    case 2: {
      const std::string text = Repeated("ab", size);
      return {"periodic-marker-1MiB", 0, text + "\r\nkey", "key",
              text.substr(1, m)};
    }
    case 3:
      return {"cp932-lead-run", 932, Repeated("\x81", size) + "k", "\x81\x81",
              "\x81"};
    case 4:
      return {"cp932-lead-marker-in-lead-run", 932,
              ";" + Repeated("\x81", size) + "\r\n", "\x81", "\x81\x81"};
    case 5:
      return {"cp932-self-similar", 932, Repeated("\x82\xa0", size),
              Repeated("\x82\xa0", 512) + "\x82\xa1", ";"};
    default:
      // One line of candidates, each behind a two-byte marker: the backward
      // search must not read the line again for every candidate.
      return {"one-line-two-byte-marker", 0, Repeated("x=1 //x=1 ", size),
              "x=1", "//"};
  }
}
constexpr int kAdversarialCount = 7;

void BM_Adversarial(benchmark::State& state, int which, bool last) {
  const Adversarial p =
      MakeAdversarial(which, static_cast<size_t>(state.range(0)));
  const CodePage cp = CodePage::FromNumber(p.codePage);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        last ? FindLastUncommented(p.text, p.pattern, p.marker, cp, {})
             : FindUncommented(p.text, p.pattern, p.marker, cp, {}));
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
  for (bool utf16 : {false, true}) {
    for (const std::string& name : ShapeNames()) {
      // The code page 932 shapes have no UTF-16 form.
      if (utf16 && name.starts_with("cp932")) continue;
      const std::string label =
          (utf16 ? "BM_Plan/utf16le-" : "BM_Plan/") + name;
      auto* b =
          benchmark::RegisterBenchmark(label.c_str(), BM_Plan, name, utf16);
      for (int64_t size : kSizes) b->Arg(size);
      b->Unit(benchmark::kMillisecond);
    }
  }
  for (int which = 0; which < kAdversarialCount; ++which) {
    for (bool last : {false, true}) {
      const std::string name = std::string("BM_Adversarial/") +
                               MakeAdversarial(which, 2).name +
                               (last ? "/last" : "/first");
      benchmark::RegisterBenchmark(name.c_str(), BM_Adversarial, which, last)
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
