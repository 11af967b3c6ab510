// SPDX-License-Identifier: GPL-3.0-or-later
// Taking a reference record: the DOS version from function 30h, then the
// three files found with every attribute bit set, their sizes and the stamps
// as the same texts the checker compares.
#include "recorder/recorder.h"

#include <array>
#include <cstdint>
#include <optional>

#include "checker/check_rules.h"
#include "recorder/record_line.h"
#include "runtime/dos_services.h"
#include "runtime/error_trap.h"
#include "runtime/text_value.h"

namespace kelmora::recorder {

namespace {

using runtime::TextValue;
using runtime::TextVar;

// Passed when the handler is armed; recordSystem catches the transfer and builds its message from
// the error code, not from this value.
constexpr runtime::Continuation kRuntimeError = 1;

// Brings ordinary characters into the runtime: it makes a text of the exact length, fills it, then
// assigns it to the variable.
void assignText(TextVar& var, std::string_view text) {
  TextValue value = runtime::textNew(text.size());
  text.copy(value.mutableChars(), text.size());
  runtime::textAssign(var, value);
}

// The name can differ in case from the one asked for, so it is kept along with the facts.
struct FoundEntry {
  std::string name;  // as the directory holds it
  FileFacts facts;
};

// One search as the checker makes it; the facts are read only after a hit.
std::optional<FoundEntry> find(TextValue path) {
  TextVar name;
  runtime::textAssign(name, checker::findCheckedFile(path));
  if (checker::nothingFound(name)) return std::nullopt;
  FoundEntry entry;
  entry.name = std::string(name.view());
  // These calls take no path; they describe the latest hit, so they must be read before another
  // search is made.
  entry.facts.size = runtime::foundSize();
  TextVar stamp;
  runtime::textAssign(stamp, runtime::dateText(runtime::foundDate()));
  // Copied out at once, because stamp is reused for the time.
  entry.facts.date = std::string(stamp.view());
  runtime::textAssign(stamp, runtime::timeText(runtime::foundTime()));
  entry.facts.time = std::string(stamp.view());
  return entry;
}

// Gives nothing when the file is missing; the caller words the error, since a miss is normal while
// the pairs are tried.
std::optional<FoundEntry> findInRoot(const TextVar& drive, std::string_view fileName) {
  TextVar name;
  assignText(name, fileName);
  return find(checker::systemFilePath(drive, name));
}

std::string whereText(const RecordRequest& request) {
  return request.driveText.empty() ? "the current drive" : "drive " + request.driveText;
}

// The status is Failed by default, so only the error has to be filled in.
RecordOutcome failure(std::string error) {
  RecordOutcome outcome;
  outcome.error = std::move(error);
  return outcome;
}

// Runs with recordSystem's handler armed, so a runtime error leaves by exception from any step.
// Each missing file ends the work with its own message.
RecordOutcome record(const RecordRequest& request) {
  RecordValues values;
  runtime::dosCall(0x30, 0);
  // AL holds the major version and AH the minor: 1E03h is 3.30.
  const std::uint16_t ax = runtime::dosResultAX();
  values.majorVersion = runtime::lowByte(ax);
  values.minorVersion = runtime::highByte(ax);

  TextVar drive;
  assignText(drive, request.driveText);
  const std::string where = whereText(request);

  std::string sysAName = request.sysAName;
  std::string sysBName = request.sysBName;
  values.osName = request.osName;
  // The known pairs are tried only when neither name is given; otherwise osName stays as
  // requested.
  if (sysAName.empty() && sysBName.empty()) {
    for (const SystemPair& pair : kKnownPairs) {
      // Both files must be there, so a lone IBMBIO.COM does not stop the search from going on to
      // the next pair.
      if (findInRoot(drive, pair.sysAName) && findInRoot(drive, pair.sysBName)) {
        sysAName = pair.sysAName;
        sysBName = pair.sysBName;
        // A name given in the request wins over the pair's own.
        if (values.osName.empty()) values.osName = pair.osName;
        break;
      }
    }
    if (sysAName.empty()) {
      return failure("no system files in the root directory of " + where +
                     ": neither IBMBIO.COM with IBMDOS.COM nor IO.SYS with MSDOS.SYS is there; "
                     "name them with --sys-a and --sys-b");
    }
  }

  // Files of a default pair are searched for a second time below, as the loop above kept only
  // their names and not their facts.
  const std::optional<FoundEntry> shell = find(checker::shellPath(drive));
  if (!shell) return failure("COMMAND.COM is not in the root directory of " + where);
  const std::optional<FoundEntry> sysA = findInRoot(drive, sysAName);
  if (!sysA) return failure(sysAName + " is not in the root directory of " + where);
  const std::optional<FoundEntry> sysB = findInRoot(drive, sysBName);
  if (!sysB) return failure(sysBName + " is not in the root directory of " + where);

  values.shell = shell->facts;
  values.sysA = sysA->facts;
  values.sysB = sysB->facts;
  // The directory's spelling is recorded, not the request's: asking for sysa.com can write
  // SYSA.COM.
  values.sysAName = sysA->name;
  values.sysBName = sysB->name;
  RecordLine line = recordLine(values);
  // A name from the directory can still be one that no field can carry, so this can fail even with
  // all files found.
  if (!line.error.empty()) return failure(std::move(line.error));
  RecordOutcome outcome;
  outcome.status = RecordStatus::Recorded;
  outcome.values = values;
  outcome.line = std::move(line.line);
  return outcome;
}

}  // namespace

// Starts a fresh runtime, arms the handler, takes the record and disarms again; nothing that could
// raise may come before the arming.
RecordOutcome recordSystem(const RecordRequest& request) {
  runtime::initRuntime(0);
  // Every runtime error lands here rather than on the emulated screen.
  runtime::armHandler(0, kRuntimeError);
  RecordOutcome outcome;
  try {
    outcome = record(request);
  } catch (const runtime::HandlerTransfer& transfer) {
    // The code is two characters; the zero ends them as a C string for the message.
    const char letters[3] = {transfer.code.first(), transfer.code.second(), 0};
    outcome = failure(std::string("runtime error ") + letters);
  }
  // Reached after a finished record and after a trapped error alike.
  runtime::disarmHandler(0);
  return outcome;
}

}  // namespace kelmora::recorder
