#include "removal/removal.h"

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "addline.h"
#include "api/edit.h"
#include "api/edit_outcome.h"
#include "api/edit_plan.h"
#include "api/file_encoding.h"
#include "locate/file_lines.h"
#include "locate/placement.h"

namespace addline {
namespace {

constexpr size_t kNoLine = std::string_view::npos;

// Where each line taken out stood, for its kRemoved record: behind the
// whole line in front of it (the record names its text and which of the
// section's lines of that text it is), or, as the section's first line, in
// front of the line behind it; an empty section then has neither.
// `copies` are the lines taken out, in order; the records come last line
// first, the order in which undo, newest first, puts them back, so each
// names its neighbours as they are once the lines behind it are gone and
// those in front of it still there. False, with *nul set when a neighbour
// holds a NUL byte (which no record field can hold), when a neighbour
// cannot be named.
bool NeighbourRecords(const EncodedEdit& encoded, const LocatedSection& section,
                      const std::vector<TextLine>& copies, Eol eol,
                      std::vector<PlannedRecord>* records, bool* nul) {
  const std::string_view text = encoded.body();
  const FileLines lines(text, encoded.codePage(), eol);
  const size_t sectionEnd = section.start + section.text.size();
  struct Neighbour {
    size_t at = kNoLine;  // the line's start; kNoLine for none
    std::string_view content;
    uint32_t ordinal = 0;
  };
  std::vector<Neighbour> neighbours(copies.size());
  for (size_t j = copies.size(); j-- > 0;) {
    const TextLine& copy = copies[j];
    Neighbour& n = neighbours[j];
    if (copy.start > section.start) {
      const TextLine before = lines.LineBefore(copy);
      n = {before.start, before.In(text), 0};
    } else if (j + 1 < copies.size() && copies[j + 1].start == copy.next) {
      // Behind a run of copies that all go, the first line that stays.
      n = neighbours[j + 1];
    } else if (copy.next != copy.end && copy.next <= sectionEnd) {
      const TextLine behind = lines.LineAt(copy.next);
      if (behind.end <= sectionEnd) n = {behind.start, behind.In(text), 0};
    }
  }
  // Which line of its text each neighbour is: the lines of that text up to
  // it, counted in one pass over the section. The lines in front of a
  // neighbour all stay while its record is undone, and those of a line's
  // own text behind it are copies that are gone by then.
  std::unordered_map<std::string_view, uint32_t> counts;
  for (const Neighbour& n : neighbours) {
    if (n.at != kNoLine) counts.emplace(n.content, 0);
  }
  std::vector<size_t> order(copies.size());
  for (size_t j = 0; j < order.size(); ++j) order[j] = j;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return neighbours[a].at < neighbours[b].at;
  });
  size_t next = 0;
  for (TextLine at = lines.LineAt(section.start);
       at.start <= sectionEnd && at.end <= sectionEnd && next < order.size();
       at = lines.LineAt(at.next)) {
    const auto it = counts.find(at.In(text));
    if (it != counts.end()) ++it->second;
    while (next < order.size() && neighbours[order[next]].at == at.start) {
      neighbours[order[next]].ordinal = it->second;
      ++next;
    }
    if (at.next == at.end) break;
  }
  for (size_t j = copies.size(); j-- > 0;) {
    const Neighbour& n = neighbours[j];
    PlannedRecord record(RecordKind::kRemoved,
                         n.at != kNoLine && n.at < copies[j].start);
    if (n.at != kNoLine) {
      record.anchor.emplace();
      record.anchorOrdinal = n.ordinal;
      if (!encoded.Decode(n.content, &*record.anchor, &record.utf8)) {
        return false;
      }
      if (record.anchor->find('\0') != std::string::npos) {
        *nul = true;
        return false;
      }
    }
    records->push_back(std::move(record));
  }
  return true;
}

}  // namespace

int PlanLineRemoval(Env& env, std::string_view fileText,
                    const EditRequest& request, const CodePage& cp,
                    const EditOptions& options, EditPlan* plan,
                    EditReport* report, SysError* error) {
  PlanningText p(env, fileText, cp, options);
  LocatedSection section;
  if (const int begun = p.Begin(request, report, error, &section)) {
    return begun;
  }
  const std::string_view text = p.text();
  const CodePage& textCp = p.cp();
  const Eol eol = p.eol();
  const EncodedRequest& strings = p.strings();
  const EncodedEdit& encoded = p.encoded();
  // Only --all keeps every copy: the last one alone is looked for without
  // holding the others, which may be most of the file's lines.
  std::vector<TextLine> copies;
  if (request.kind == EditKind::kRemoveAll) {
    copies = FindWholeLines(text, section, strings.line, textCp, eol);
  } else if (TextLine last; FindWholeLine(text, section, strings.line, textCp,
                                          eol, true, &last)) {
    copies.push_back(last);
  }
  if (copies.empty()) return kLineNotFound;
  bool nul = false;
  if (!request.logKey.empty() && !request.logValue.empty() &&
      !NeighbourRecords(encoded, section, copies, eol, &plan->records, &nul)) {
    if (nul) {
      report->withNul = "line next to it";
    } else {
      *error = Env::ErrorCode(ErrorKind::kNoTranslation);
      report->untranslatable = "line next to it";
    }
    return ADDLINE_BAD_ARGUMENT;
  }
  // The line numbers in the old text, counted on from one to the next.
  const FileLines lines(text, textCp, eol);
  size_t number = 1;
  size_t counted = 0;
  for (const TextLine& copy : copies) {
    number += lines.BreaksBetween(counted, copy.start);
    counted = copy.start;
    if (request.kind == EditKind::kRemoveAll) report->lines.push_back(number);
  }
  report->line = report->lines.empty() ? number : report->lines.front();
  Edit removal = LinesRemoval(text, copies, textCp, eol);
  // Undo of a removal that leaves no line break to copy puts the lines back
  // with the breaks they had, not the system's.
  const auto hasLf = [](std::string_view part) {
    return part.find('\n') != std::string_view::npos;
  };
  if (options.eolFromText && eol != Eol::kLfOrCrLf &&
      !hasLf(text.substr(0, removal.offset)) && !hasLf(removal.inserted) &&
      !hasLf(text.substr(removal.offset + removal.removed))) {
    for (PlannedRecord& record : plan->records) record.keepsEol = true;
  }
  plan->edit = encoded.OfFile(std::move(removal));
  return ADDLINE_OK;
}

int RemoveLine(Env& env, const CodePage& cp, const EditRequest& request,
               SysError* error) {
  EditReport report;
  return RemoveLine(env, cp, request, EditOptions(), &report, error);
}

int RemoveLine(Env& env, const CodePage& cp, const EditRequest& request,
               const EditOptions& options, EditReport* report,
               SysError* error) {
  return RunEdit(env, cp, request, options, PlanLineRemoval, report, error);
}

}  // namespace addline
