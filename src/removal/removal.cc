#include "removal/removal.h"

#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "addline.h"
#include "api/edit.h"
#include "api/edit_outcome.h"
#include "api/file_encoding.h"
#include "api/insertion.h"
#include "locate/file_lines.h"
#include "locate/placement.h"

namespace addline {
namespace {

constexpr size_t kNoLine = std::string_view::npos;

// Where each line taken out stood, for its kRemoved record: the whole line
// in front of it, behind which undo puts it back when that is the last line
// of its text in the section by then, or else the line behind it, in front
// of which undo puts it when that is the first such line. `copies` are the
// lines taken out, in order, in the section's offsets; the records come
// last line first, the order in which undo, newest first, puts them back.
bool NeighbourRecords(const EncodedEdit& encoded, const LocatedSection& section,
                      const std::vector<TextLine>& copies,
                      std::string_view line, Eol eol,
                      std::vector<PlannedRecord>* records) {
  const std::string_view text = encoded.body();
  const FileLines lines(text, encoded.codePage(), eol);
  const size_t sectionEnd = section.start + section.text.size();
  struct Neighbours {
    std::string_view before, after;
    bool hasBefore = false, hasAfter = false;
  };
  std::vector<Neighbours> neighbours(copies.size());
  // Where lines of each neighbour's text other than the line's own first
  // and last stand.
  std::unordered_map<std::string_view, std::pair<size_t, size_t>> seen;
  for (size_t j = copies.size(); j-- > 0;) {
    const TextLine& copy = copies[j];
    Neighbours& n = neighbours[j];
    if (copy.start > section.start) {
      n.before = lines.LineBefore(copy).In(text);
      n.hasBefore = true;
    }
    // Behind a run of copies that all go, the first line that stays.
    if (j + 1 < copies.size() && copies[j + 1].start == copy.next) {
      n.after = neighbours[j + 1].after;
      n.hasAfter = neighbours[j + 1].hasAfter;
    } else if (copy.next != copy.end && copy.next <= sectionEnd) {
      const TextLine behind = lines.LineAt(copy.next);
      if (behind.end <= sectionEnd) {
        n.after = behind.In(text);
        n.hasAfter = true;
      }
    }
    for (const std::string_view neighbour : {n.before, n.after}) {
      if (neighbour != line) {
        seen.emplace(neighbour, std::make_pair(kNoLine, kNoLine));
      }
    }
  }
  for (TextLine at = lines.LineAt(section.start);
       at.start <= sectionEnd && at.end <= sectionEnd;
       at = lines.LineAt(at.next)) {
    const std::string_view content = at.In(text);
    if (content != line) {
      if (const auto it = seen.find(content); it != seen.end()) {
        if (it->second.first == kNoLine) it->second.first = at.start;
        it->second.second = at.start;
      }
    }
    if (at.next == at.end) break;
  }
  for (size_t j = copies.size(); j-- > 0;) {
    const Neighbours& n = neighbours[j];
    const size_t at = copies[j].start;
    // Behind the line in front, when no other line of its text stays
    // behind; in front of the line behind, when none of its text stands in
    // front; else the one in front, as close as the text allows.
    const bool behindHolds =
        n.hasBefore &&
        (n.before == line || seen.at(n.before).second == kNoLine ||
         seen.at(n.before).second < at);
    const bool inFrontHolds = n.hasAfter && seen.at(n.after).first > at;
    const bool after = behindHolds || (!inFrontHolds && n.hasBefore);
    PlannedRecord record{RecordKind::kRemoved, after};
    if (after || n.hasAfter) {
      record.anchor.emplace();
      if (!encoded.Decode(after ? n.before : n.after, &*record.anchor,
                          &record.utf8)) {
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
  *error = 0;
  EncodedEdit encoded(env, fileText, cp, options);
  EncodedRequest strings;
  const bool fits = encoded.EncodeRequest(request, options, &strings);
  encoded.Report(report);
  if (!fits) {
    *error = encoded.error();
    return ADDLINE_BAD_ARGUMENT;
  }
  LinePredicate predicate;
  const PlacementChoices choices =
      ChoicesFor(env, options, encoded.codePage().number(), &predicate);
  const std::string_view text = encoded.body();
  const CodePage& textCp = encoded.codePage();
  const Eol eol = strings.match.eol;
  const LocatedSection section =
      LocateSection(text, strings.sectionBegin, strings.sectionEnd,
                    strings.commentMarker, textCp, strings.match, choices);
  if (section.outcome != EditOutcome::kEdit) {
    return ResultCodeOf(section.outcome);
  }
  std::vector<TextLine> copies =
      FindWholeLines(text, section, strings.line, textCp, eol);
  if (copies.empty()) return kLineNotFound;
  if (request.kind != EditKind::kRemoveAll)
    copies.erase(copies.begin(), copies.end() - 1);
  if (!request.logKey.empty() && !request.logValue.empty() &&
      !NeighbourRecords(encoded, section, copies, strings.line, eol,
                        &plan->records)) {
    *error = Env::ErrorCode(ErrorKind::kNoTranslation);
    report->untranslatable = "line next to it";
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
  plan->edit = encoded.OfFile(LinesRemoval(text, copies, textCp, eol));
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
