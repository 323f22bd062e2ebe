/*
 * Writes one damaged member by reading it in one or more ways until SalvageRead settles on a class
 * for it. Each round starts a reading, derives the output name and lets the DiskWriter call back
 * for the bytes; the callback's verdict then has the writer keep, drop, retry or stop. The class
 * left by the last round decides the file's mark and the words added to the problems told at the
 * end.
 */
#include "lbr_tool/damaged.h"

#include <CLI/CLI.hpp>

#include "lbr_tool/words.h"
#include "lbr_tool/writing.h"
#include "members/classing.h"
#include "members/naming.h"

namespace lbr_tool {

void add_damaged_option(CLI::App& command, bool& damaged) {
  command.add_flag("--damaged", damaged,
                   "Write damaged members too, as lbr salvage classes them: NAME.partial "
                   "(bytes missing or wrong), NAME.unverified (nothing proves them)");
}

bool write_damaged(Tool& tool, members::DiskWriter& writer, members::Dates& dates,
                   const DamagedMember& m, const members::Report& found) {
  using Step = members::SalvageRead::Step;
  using Verdict = members::Produced::Verdict;
  using Outcome = members::Written::Outcome;
  const core::DirectoryEntry& e = m.lib.directory[m.slot];
  const std::string source = members::member_name(e);
  members::SalvageRead reading(m.lib, e, m.file_size, m.expand);
  members::Classed classed;
  classed.member = source;
  for (;;) {
    if (!reading.start()) {
      report_read_failure(tool, m.path, reading.failure());
      return false;
    }
    const members::MemberData& data = reading.data();
    // Worked out anew each round: a round that expands the member passes its header along, one
    // that does not passes null.
    members::OutputName name = members::member_output_name(
        e, reading.expanding() ? &data.header() : nullptr, m.lower);
    members::Target target;
    target.name = name.file;
    target.source = source;
    // The class, and with it the mark on the name, is known only once the bytes have passed.
    target.name_chosen_after = true;
    Step step = Step::kClassed;
    members::Written w = writer.write(target, [&](bytes::Sink& sink) {
      members::Produced p;
      members::TextSink text(sink, m.text, name.file);
      step = reading.pass(text, classed);
      bytes::Error refused = text.finish();
      if (step == Step::kReadFailed) {
        report_read_failure(tool, m.path, reading.failure());
        p.verdict = Verdict::kStop;
      } else if (step == Step::kAgain) {
        p.verdict = Verdict::kAgain;
      } else if (refused != 0) {
        // the writer tells a sink that failed
      } else if (classed.cls == members::Class::kLost) {
        p.verdict = Verdict::kDrop;
      } else {
        p.mark = std::string(members::class_mark(classed.cls));
        p.when = dates.date_for(members::member_time(data), source);
      }
      return p;
    });
    if (w.outcome == Outcome::kStopped) return false;
    // `reading` and `classed` live outside the loop, so the next start() carries on from the way
    // just tried.
    if (w.outcome == Outcome::kAgain) continue;
    // A marked path already shows the class, so only an exact file has it spelt out: with an empty
    // `why` the suffix ends in " (exact)".
    std::string suffix;
    if (w.written())
      suffix = "; written as " + w.path +
               (classed.cls != members::Class::kExact ? ""
                : classed.why.empty()                ? " (exact)"
                                                     : " (exact: " + classed.why + ")");
    else if (w.outcome == Outcome::kDropped)
      suffix = "; nothing of it is left: not written";
    for (const members::Problem& p : found.problems()) tool.tell(p, suffix);
    return tell_written(tool, m.path + ": " + source, w, name.why, m.verbose);
  }
}

}  // namespace lbr_tool
