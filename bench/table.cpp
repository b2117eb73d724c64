// The two tables: the figures of each kind of terminal against their targets, and the
// repaints beside ncurses, transition by transition.
#include <algorithm>
#include <cstdio>

#include "bench.h"

namespace bench {

namespace {

// Both doubles are passed to snprintf whatever the format holds, so a format with one conversion
// ignores b. Conversions must be for doubles; integers are cast or go through std::to_string. Text
// beyond 63 characters is cut off.
std::string Format(const char* format, double a, double b = 0) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), format, a, b);
  return text.data();
}

// One line of the main table. values and met use the index of the runs array, 0 for palette
// registers and 1 for repaint. An empty target makes the row informative: PrintRows then gives it
// no verdict and does not look at met.
struct Row {
  std::string figure;
  std::array<std::string, 2> values;  // palette registers, repaint
  std::string target;
  // Starts as met, so a cell nobody measured does not count as a miss by itself.
  std::array<bool, 2> met{true, true};
};

// "met", or "MISSED" with `what` added to the targets missed.
std::string Verdict(bool met, std::string_view what, std::vector<std::string>& missed) {
  if (!met) missed.emplace_back(what);
  return met ? "met" : "MISSED";
}

// Repaints beside ncurses and the least, transition by transition.
void PrintTransitions(const RunFigures& run, std::vector<std::string>& missed) {
  std::printf("\nrepaints beside ncurses (%s) on the same screens, bytes a frame\n\n",
              run.cursesType[0] ? run.cursesType.data() : "not available");
  std::printf("%-44s %7s %9s %9s %8s %9s   %-22s %s\n", "transition", "frames", "program",
              "ncurses", "against", "least", "target", "");
  // clang-format off
  constexpr std::array<const char*, kTransitionCount> kNames = {
      "first paint (studio card)",         // kFirstPaint
      "title -> menu fade in",             // kMenuFadeIn
      "menu -> form fade out",             // kFormFadeOut
      "menu -> form fade in",              // kFormFadeIn
      "a typed character",                 // kTyped
      "the save question replaces the form",  // kAsksToSave
      "whole session (KB, 1 KB = 1000 B)",   // kWholeSession
  };
  // clang-format on
  for (std::size_t k = 0; k < kTransitionCount; ++k) {
    const TransitionFigures& t = run.transitions[k];
    const bool whole = k == kWholeSession;
    // Figures are shown per frame, except the whole session, which is shown in units of 1000
    // bytes. At least one frame is assumed, so a transition that was not found prints zeros
    // instead of dividing by zero.
    const double per = whole ? 1000.0 : static_cast<double>(std::max<std::size_t>(t.frames, 1));
    const double program = static_cast<double>(t.program) / per;
    const double curses = static_cast<double>(t.curses) / per;
    const double least = static_cast<double>(t.least) / per;
    // Taken from the totals, so the per-frame scaling plays no part. Without an ncurses figure it
    // is 0, which stands for no comparison and not for a good result.
    const double against =
        t.curses > 0 ? static_cast<double>(t.program) / static_cast<double>(t.curses) : 0;
    std::string target;
    std::string verdict;
    // A transition without a case here keeps an empty target and verdict: its figures are printed
    // but cannot be missed.
    switch (k) {
      case kFirstPaint:
        target = "most " + std::to_string(kFirstPaintMost);
        verdict = Verdict(t.program <= kFirstPaintMost * t.frames, kNames[k], missed);
        break;
      case kFormFadeIn:
        target = "mean most " + std::to_string(kFormFadeInMost);
        // The total is held against the limit times the frames, which judges the mean without
        // dividing. The frame check is needed because with no frames 0 <= 0 would pass.
        verdict =
            Verdict(t.frames > 0 && t.program <= kFormFadeInMost * t.frames, kNames[k], missed);
        break;
      case kTyped:
        target = "most " + std::to_string(kTypedMost);
        verdict = Verdict(t.frames > 0 && t.program <= kTypedMost * t.frames, kNames[k], missed);
        break;
      case kAsksToSave:
        target = "most " + std::to_string(kSaveQuestionMost);
        // Exactly one frame is expected here, so the limit applies to the total as it stands.
        verdict = Verdict(t.frames == 1 && t.program <= kSaveQuestionMost, kNames[k], missed);
        break;
      case kWholeSession:
        target = Format("most %.0f KB, %.2fx", static_cast<double>(kSessionMost) / 1000.0,
                        kSessionAgainstCurses);
        // The ncurses total must be present, because otherwise against is 0 and would pass the
        // ratio limit. A session without ncurses therefore misses this target even when its own
        // bytes are within bounds.
        verdict =
            Verdict(t.program <= kSessionMost && t.curses > 0 && against <= kSessionAgainstCurses,
                    kNames[k], missed);
        break;
      default:
        break;
    }
    const std::string againstText = t.curses > 0 ? Format("%.2fx", against) : std::string("-");
    std::printf("%-44s %7zu %9.0f %9.0f %8s %9.0f   %-22s %s\n", kNames[k], t.frames, program,
                curses, againstText.c_str(), least, target.c_str(), verdict.c_str());
  }
  if (run.cursesError[0]) std::printf("\nncurses: %s\n", run.cursesError.data());
  if (run.cursesWrongFrames > 0) {
    missed.emplace_back("ncurses' output showing the screens given");
    std::printf(
        "\nncurses' output showed %d of the screens otherwise than given: its figures are "
        "not to be trusted\n",
        run.cursesWrongFrames);
  }
}

// The repaint-only rows: frames nobody sees change, and a fade out and in over slow links.
void AddRepaintRows(const RunFigures& run, const std::array<RunFigures, 2>& links,
                    std::vector<Row>& rows) {
  // The palette column holds a dash because this row is measured on the repaint run alone.
  Row unseen{"frames whose only changes nobody can see", {"-", ""}, "none", {true, true}};
  if (run.ok) {
    // Reads like "0 of 812 (+3)". The number in brackets is shown for information; the verdict
    // rests on the first number.
    unseen.values[1] = std::to_string(run.unseenFrames) + " of " + std::to_string(run.frames) +
                       " (+" + std::to_string(run.unseenCellFrames) + ")";
    unseen.met[1] = run.unseenFrames == 0;
  }
  rows.push_back(unseen);
  for (std::size_t l = 0; l < kLinks.size(); ++l) {
    Row link{Format("menu: out + in at %.0f kB/s against 127 frames",
                    static_cast<double>(kLinks[l].bytesPerSecond) / 1000.0),
             {"-", ""},
             Format("most %.2f", kLinks[l].pairMost),
             {true, true}};
    if (links[l].ok) {
      // Index 1 is the menu: the session lists its screens as title card, then menu.
      const FadeFigures& f = links[l].fades[1];
      // 1.0 means the pair took exactly its nominal time. With a nominal 1800 ms, 1000 ms out and
      // 980 ms in give 1980 / 1800 = 1.100.
      const double ratio = (f.outMs + f.inMs) / kPairMs;
      link.values[1] = Format("%.3f (%.0f ms)", ratio, f.outMs + f.inMs);
      link.met[1] = ratio <= kLinks[l].pairMost;
    } else {
      // A link session that failed counts as a miss in this row too, with its cell left empty.
      link.met[1] = false;
    }
    rows.push_back(link);
  }
}

// The rows of each fade: its bytes and times, against 127 frames, per upload, against the least.
void AddFadeRows(const std::array<RunFigures, 2>& runs, std::vector<Row>& rows) {
  // The larger count is used so that the rows still appear when one of the two sessions failed and
  // found fewer fades.
  const auto count = static_cast<std::size_t>(std::max(runs[0].fadeCount, runs[1].fadeCount));
  for (std::size_t i = 0; i < std::min(count, runs[0].fades.size()); ++i) {
    // The name comes from whichever run recorded one, the palette run first.
    const std::string screen = runs[0].fades[i].screen[0] ? runs[0].fades[i].screen.data()
                                                          : runs[1].fades[i].screen.data();
    Row out{screen + ": fade out", {}, "", {true, true}};
    Row in{screen + ": fade in", {}, "", {true, true}};
    // The target texts of this row and the next two are written out by hand, while the checks
    // below use constants, so a changed limit has to be changed in both places.
    Row pair{screen + ": out + in against 127 frames", {}, "0.97 to 1.05", {true, true}};
    Row upload{screen + ": bytes per upload, mean / most", {}, "most 400 | 24576", {true, true}};
    Row least{screen + ": repaint against least, fade / worst", {}, "worst 1.15", {true, true}};
    for (std::size_t m = 0; m < 2; ++m) {
      // A failed run leaves its cells empty and met untouched; PrintFailures reports it instead.
      if (!runs[m].ok) continue;
      const FadeFigures& f = runs[m].fades[i];
      out.values[m] = std::to_string(f.outBytes) + " B, " + Format("%.0f ms", f.outMs);
      in.values[m] = std::to_string(f.inBytes) + " B, " + Format("%.0f ms", f.inMs);
      const double ratio = (f.outMs + f.inMs) / kPairMs;
      pair.values[m] = Format("%.3f", ratio);
      // Bounded on both sides: a pair that runs too fast is a miss as well as one that runs too
      // slow.
      pair.met[m] = ratio >= kPairLow && ratio <= kPairHigh;
      // The mean is a whole-number division, so 1000 bytes in 3 uploads show as 333, and no
      // uploads show as 0. The verdict looks at the largest upload, not the mean.
      upload.values[m] = std::to_string(f.uploads ? f.uploadBytes / f.uploads : 0) + " / " +
                         std::to_string(f.mostUpload);
      upload.met[m] = f.mostUpload <= (m == 0 ? kPaletteUploadMost : kRepaintUploadMost);
      least.values[m] = "-";
    }
    if (runs[1].ok) {
      const FadeFigures& f = runs[1].fades[i];
      // The first number covers the whole fade, all bytes sent over the least possible; the second
      // is the worst case within it, and that one is judged.
      least.values[1] = Format(
          "%.3f / %.3f", static_cast<double>(f.uploadBytes) / static_cast<double>(f.leastBytes),
          f.worstAgainstLeast);
      least.met[1] = f.worstAgainstLeast <= kRepaintAgainstLeast;
    }
    for (Row* row : {&out, &in, &pair, &upload, &least}) rows.push_back(*row);
  }
}

// Processor time and memory.
void AddResourceRows(const std::array<RunFigures, 2>& runs, std::vector<Row>& rows) {
  Row idle{"processor time in 3 s waiting for a key", {}, "most 10 ms", {true, true}};
  Row session{"processor time, whole session", {}, "", {true, true}};
  Row peak{"peak resident memory", {}, "most 4096 KiB", {true, true}};
  for (std::size_t m = 0; m < 2; ++m) {
    if (!runs[m].ok) continue;
    idle.values[m] = Format("%.2f ms", runs[m].idleCpuMs);
    // The idle time is -1 when it could not be read, so the lower bound turns an unreadable figure
    // into a miss instead of a pass.
    idle.met[m] = runs[m].idleCpuMs >= 0 && runs[m].idleCpuMs <= kIdleCpuMostMs;
    session.values[m] = Format("%.0f ms", runs[m].sessionCpuMs);
    peak.values[m] = std::to_string(runs[m].peakKiB) + " KiB";
    peak.met[m] = runs[m].peakKiB <= kPeakMostKiB;
  }
  rows.push_back(idle);
  rows.push_back(session);
  rows.push_back(peak);
}

// Adds at most one entry to missed for each row, naming the columns that failed.
void PrintRows(const std::vector<Row>& rows, std::vector<std::string>& missed) {
  std::printf("%-58s %-20s %-20s %-18s %s\n", "figure", "palette registers", "repaint", "target",
              "");
  for (const Row& row : rows) {
    std::string verdict;
    if (!row.target.empty()) {
      if (row.met[0] && row.met[1]) {
        verdict = "met";
      } else {
        // Each name brings its own leading space, so it can follow MISSED directly, and substr(1)
        // drops the first space for the list. With both columns missed the entry ends in "(palette
        // registers repaint)".
        const std::string where =
            std::string(row.met[0] ? "" : " palette registers") + (row.met[1] ? "" : " repaint");
        verdict = "MISSED" + where;
        missed.push_back(row.figure + " (" + where.substr(1) + ")");
      }
    }
    std::printf("%-58s %-20s %-20s %-18s %s\n", row.figure.c_str(), row.values[0].c_str(),
                row.values[1].c_str(), row.target.c_str(), verdict.c_str());
  }
}

// A session that did not run to its end misses every target it was to measure.
void PrintFailures(const std::array<RunFigures, 2>& runs, const std::array<RunFigures, 2>& links,
                   std::vector<std::string>& missed) {
  // One index serves both arrays: the two kinds of terminal in runs and the two link speeds in
  // links.
  for (std::size_t m = 0; m < 2; ++m) {
    if (!runs[m].ok) {
      const std::string name = m == 0 ? "palette registers" : "repaint";
      std::printf("\n%s session failed: %s\n", name.c_str(), runs[m].error.data());
      missed.push_back("the " + name + " session");
    }
    if (!links[m].ok) {
      std::printf("\nsession over a %zu B/s link failed: %s\n", kLinks[m].bytesPerSecond,
                  links[m].error.data());
      missed.push_back("the session over a " + std::to_string(kLinks[m].bytesPerSecond) +
                       " B/s link");
    }
  }
}

}  // namespace

// Expects runs as palette registers, then repaint, and links in the order of kLinks. The returned
// list is empty when every target is met, which the caller turns into the exit status.
std::vector<std::string> PrintTables(const std::array<RunFigures, 2>& runs,
                                     const std::array<RunFigures, 2>& links,
                                     const std::string& program) {
  std::vector<Row> rows;
  AddFadeRows(runs, rows);
  AddResourceRows(runs, rows);
  AddRepaintRows(runs[1], links, rows);

  std::printf("vyrbench: %s, 80x25; a fade out and in is %d frames at %.3f Hz (%.0f ms)\n\n",
              program.c_str(), kPairFrames, console::kFrameRate, kPairMs);
  std::vector<std::string> missed;
  PrintRows(rows, missed);
  PrintFailures(runs, links, missed);
  // Skipped when the repaint session failed, since its transitions were not filled in;
  // PrintFailures has already put that session in missed.
  if (runs[1].ok) PrintTransitions(runs[1], missed);
  if (missed.empty()) {
    std::printf("\nevery target met\n");
  } else {
    std::printf("\ntargets missed:\n");
    for (const std::string& what : missed) std::printf("  %s\n", what.c_str());
  }
  return missed;
}

}  // namespace bench
