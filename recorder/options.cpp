// SPDX-License-Identifier: GPL-3.0-or-later
// Reading kelmora-record's command line: --name VALUE or --name=VALUE, the
// drive as the checker accepts it, and the checks that need no drive.
#include "recorder/options.h"

#include "platform/host/program_info.h"
#include "recorder/record_line.h"

namespace kelmora::recorder {

namespace {

// Turns the argument list into an OptionsReading and holds the fixed help and version texts.
// readOptions scans the arguments once, collecting option values and positionals in local
// variables, and leaves the scan at once for help, version or a malformed option. After the scan
// one of three sets of checks runs: checkBaseline, checkIdentify, or the record checks that end in
// checkValues. The first problem found ends the reading. Options may be partly filled by then, so
// a caller has to look at error and refusal before using them.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The limit of three digits keeps the value at 999 or less, so the sum cannot overflow. An empty
// text, a sign or a space gives no value; narrower ranges are left to the caller.
std::optional<unsigned> smallNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// The drives the checker takes on its command line.
std::optional<std::string> driveText(std::string_view argument) {
  // The size is tested first, so argument[1] exists when it is read. A longer text such as "A:\"
  // is no drive here.
  if (argument.size() != 2 || argument[1] != ':') return std::nullopt;
  const char letter = argument[0];
  if (letter >= 'A' && letter <= 'F') return std::string(argument);
  // Lower case becomes upper case by subtracting 0x20: 'c' is 0x63 and becomes 0x43, 'C'. The
  // braces matter: they build a string of these two characters, where parentheses would mean a
  // count and a fill character.
  if (letter >= 'a' && letter <= 'f') return std::string{static_cast<char>(letter - 0x20), ':'};
  return std::nullopt;
}

// A bare name in the root: no drive, directory or wildcard, and none of the
// characters DOS refuses in a file name.
bool isBareFileName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and would fall under the <= 0x20 test
    // below. The cast lets such letters through.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
    // The dot is not in this set, as a name like IO.SYS needs it. The colon and the backslash keep
    // out drives and directories, the asterisk and question mark wildcards.
    if (std::string_view("\"*+,/:;<=>?[\\]|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Ties an option's spelling to the local variable of readOptions that receives its value. Whether
// the target already holds a value also tells if the option was given before.
struct NamedOption {
  std::string_view name;
  std::optional<std::string>* target;
};

// Checks the values of a record command line in a fixed order (name, version, system files) and
// copies each into options once it has passed. Returns the message for the first bad value, or an
// empty string. An option not given leaves its field as it was.
std::string checkValues(const std::optional<std::string>& os,
                        const std::optional<std::string>& dosVersion,
                        const std::optional<std::string>& sysA,
                        const std::optional<std::string>& sysB, Options& options) {
  if (os) {
    // "--os=" arrives as a value that is present but empty. Copied on, it would look the same as
    // no --os at all.
    if (os->empty()) return "--os needs a name";
    const FieldProblem problem = textFieldProblem(*os);
    if (problem != FieldProblem::None) {
      return "--os \"" + shownValue(*os) + "\": the name " + describeProblem(problem) +
             "; no record field can carry it";
    }
    options.request.osName = *os;
  }
  if (dosVersion) {
    options.dosVersion = parseDosVersion(*dosVersion);
    // parseDosVersion gives no value for malformed text, so an empty result here means a bad
    // version, not a missing option.
    if (!options.dosVersion) {
      return "--dos-version \"" + shownValue(*dosVersion) +
             "\": a DOS version MAJOR.MINOR is expected, the minor in DOS's two-digit notation "
             "(3.30, 6.22, 3.3 for 3.30, 4 for 4.00), major 0 to 255";
    }
  }
  // Past this line a value in sysA means there is one in sysB too, which the dereferences below
  // rely on.
  if (sysA.has_value() != sysB.has_value()) return "--sys-a and --sys-b go together";
  if (sysA) {
    // Each name travels with its option's spelling, so the message can say which one is wrong;
    // when both are, --sys-a is reported.
    for (const auto& [option, name] :
         {std::pair{"--sys-a", &*sysA}, std::pair{"--sys-b", &*sysB}}) {
      if (!isBareFileName(*name)) {
        return std::string(option) + " \"" + shownValue(*name) +
               "\": a bare file name in the root directory is expected (no drive, directory, "
               "wildcard or character DOS refuses in a name)";
      }
    }
    // Asked for even when the names are a usual pair such as IO.SYS and MSDOS.SYS. The test comes
    // after the loop, so a malformed file name is reported before a missing --os.
    if (!os) return "--os is needed when the system files are named with --sys-a and --sys-b";
    options.request.sysAName = *sysA;
    options.request.sysBName = *sysB;
  }
  return "";
}

}  // namespace

// Packs the major number into the low byte and the minor into the high byte. For "3.31" the minor
// is 31, or 0x1F, and the result 0x1F03.
std::optional<std::uint16_t> parseDosVersion(std::string_view text) {
  const std::size_t dot = text.find('.');
  // Without a dot the position is npos and substr takes the whole text, so "4" is read as major 4
  // with minor 0.
  const std::optional<unsigned> major = smallNumber(text.substr(0, dot));
  // smallNumber lets through up to 999, but the major has to fit in one byte.
  if (!major || *major > 255) return std::nullopt;
  unsigned minor = 0;
  if (dot != std::string_view::npos) {
    const std::string_view digits = text.substr(dot + 1);
    // smallNumber serves here as a test for digits alone; its value is not used, because it would
    // read "3" as 3 where 30 is meant. A dot with nothing after it is refused.
    if (digits.empty() || digits.size() > 2 || !smallNumber(digits)) return std::nullopt;
    // The first digit counts tens: "3" gives 30, "30" gives 30 and "05" gives 5. The highest minor
    // is 99, which fits in the high byte.
    minor = static_cast<unsigned>(digits[0] - '0') * 10;
    if (digits.size() == 2) minor += static_cast<unsigned>(digits[1] - '0');
  }
  return static_cast<std::uint16_t>(*major | (minor << 8));
}

namespace {

// The checks of an --identify command line: its own options only.
std::string checkIdentify(const std::optional<std::string>& format, bool recordOptionGiven,
                          const std::vector<std::string>& positionals, Options& options) {
  // The caller passes whether such an option was present, not its value, so "--os=" with nothing
  // after it is refused as well.
  if (recordOptionGiven) {
    return "--identify takes no --os, --dos-version, --sys-a, --sys-b or --add-to: it records "
           "nothing";
  }
  if (format) {
    // The comparison is exact, so "TSV" is refused. Without --format, tsv keeps its default of
    // false, the same as for "text".
    if (*format != "tsv" && *format != "text") {
      return "--format \"" + shownValue(*format) + "\": text or tsv is expected";
    }
    options.tsv = *format == "tsv";
  }
  options.action = Action::Identify;
  // The targets are passed on as typed: "a:" stays lower case, unlike in checkBaseline. An empty
  // list is valid.
  options.targets = positionals;
  return "";
}

// The checks of a --baseline command line: the system files' names and one
// drive or path.
std::string checkBaseline(bool identify, bool otherOptionGiven,
                          const std::optional<std::string>& sysA,
                          const std::optional<std::string>& sysB,
                          const std::vector<std::string>& positionals, Options& options) {
  // readOptions tests for --baseline before --identify, so this is where the two together are
  // caught.
  if (identify) return "--baseline and --identify do not go together";
  if (otherOptionGiven) {
    return "--baseline takes no --os, --dos-version, --format or --add-to: it writes a baseline, "
           "not a record";
  }
  if (sysA.has_value() != sysB.has_value()) return "--sys-a and --sys-b go together";
  // Both names may be absent here, so *name, the optional itself, is tested before **name, the
  // string in it, is read.
  for (const auto& [option, name] : {std::pair{"--sys-a", &sysA}, std::pair{"--sys-b", &sysB}}) {
    if (*name && !isBareFileName(**name)) {
      return std::string(option) + " \"" + shownValue(**name) +
             "\": a bare file name in the root directory is expected (no drive, directory, "
             "wildcard or character DOS refuses in a name)";
    }
  }
  if (positionals.size() > 1) {
    return "--baseline takes one drive or path (\"" + shownValue(positionals[0]) + "\", then \"" +
           shownValue(positionals[1]) + "\")";
  }
  options.action = Action::Baseline;
  // The pair check above makes sysB present whenever sysA is.
  if (sysA) {
    options.request.sysAName = *sysA;
    options.request.sysBName = *sysB;
  }
  if (!positionals.empty()) {
    const std::optional<std::string> drive = driveText(positionals[0]);
    // A drive is upper-cased by driveText, so "a:" becomes "A:". Other text, such as "disk.img@2",
    // is kept unchanged as a path.
    options.targets = {drive ? *drive : positionals[0]};
  }
  return "";
}

}  // namespace

// The mode flags may stand anywhere among the arguments, so checks that involve more than one
// option wait until the scan is over. mapOperand is consulted for a record's drive, not for the
// targets of --identify or --baseline.
OptionsReading readOptions(const std::vector<std::string>& arguments,
                           const DriveOperandMapper& mapOperand) {
  OptionsReading reading;
  std::optional<std::string> os, dosVersion, sysA, sysB, format, addTo;
  // The entries point at the locals declared just above. A new option with a value needs a local
  // and an entry here, and a place in the checks of each mode.
  const NamedOption named[] = {{"--os", &os},         {"--dos-version", &dosVersion},
                               {"--sys-a", &sysA},    {"--sys-b", &sysB},
                               {"--format", &format}, {"--add-to", &addTo}};
  bool optionsEnded = false;
  bool identify = false;
  bool baseline = false;
  std::vector<std::string> positionals;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Ends the reading without looking at later arguments, so "--help --bogus" is no error, while
    // "--bogus --help" is. A "--help" right after "--os" is taken as that option's value and does
    // not get here.
    if (!optionsEnded && (argument == "--help" || argument == "-h")) {
      reading.options.action = Action::Help;
      return reading;
    }
    if (!optionsEnded && argument == "--version") {
      reading.options.action = Action::Version;
      return reading;
    }
    // The first "--" is dropped and what follows is positional, even with a leading dash. A second
    // "--" is then a positional itself.
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && argument == "--identify") {
      identify = true;
      continue;
    }
    if (!optionsEnded && argument == "--baseline") {
      baseline = true;
      continue;
    }
    if (optionsEnded || argument.empty() || argument[0] != '-') {
      positionals.push_back(argument);
      continue;
    }
    const std::size_t equals = argument.find('=');
    // The name ends at the first equals sign, so a value may hold more of them. Without one,
    // equals is npos and the name is the whole argument.
    const std::string_view name = std::string_view(argument).substr(0, equals);
    const NamedOption* option = nullptr;
    for (const NamedOption& candidate : named) {
      if (candidate.name == name) option = &candidate;
    }
    if (option == nullptr) {
      reading.error = "unknown option \"" + shownValue(name) + "\"";
      return reading;
    }
    // An empty value counts as given, so "--os= --os=X" is refused too.
    if (option->target->has_value()) {
      reading.error = std::string(name) + " is given twice";
      return reading;
    }
    // The form with an equals sign can store an empty value. The other form takes the next
    // argument whatever it looks like, so "--os -DOS-" names "-DOS-", and advances i so that it is
    // not read again as an argument of its own.
    if (equals != std::string::npos) {
      *option->target = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      *option->target = arguments[++i];
    } else {
      reading.error = std::string(name) + " needs a value";
      return reading;
    }
  }
  if (baseline) {
    reading.error = checkBaseline(identify, os || dosVersion || format || addTo, sysA, sysB,
                                  positionals, reading.options);
    return reading;
  }
  if (identify) {
    reading.error = checkIdentify(format, os || dosVersion || sysA || sysB || addTo, positionals,
                                  reading.options);
    return reading;
  }
  if (format) {
    reading.error = "--format goes with --identify";
    return reading;
  }
  if (addTo) {
    // An empty addTo in Options means standard output, so an empty path passed on would print the
    // record instead of adding it.
    if (addTo->empty()) {
      reading.error = "--add-to needs the path of a table";
      return reading;
    }
    reading.options.addTo = *addTo;
  }
  if (positionals.size() > 1) {
    reading.error = "only one drive can be given (\"" + shownValue(positionals[0]) + "\", then \"" +
                    shownValue(positionals[1]) + "\")";
    return reading;
  }
  if (!positionals.empty()) {
    std::optional<std::string> text = driveText(positionals[0]);
    // An empty std::function throws when called, so the mapper is tested first. It is asked just
    // for operands that are not "A:" to "F:".
    if (!text && mapOperand) {
      DriveOperand mapped = mapOperand(positionals[0]);
      // Here error stays empty, so a caller that tests error alone would carry on with incomplete
      // options.
      if (!mapped.refusal.empty()) {
        reading.refusal = std::move(mapped.refusal);
        return reading;
      }
      // When the mapper returns neither a drive nor a refusal, text stays unset and the usage
      // error below is given.
      if (!mapped.drive.empty()) text = std::move(mapped.drive);
    }
    if (!text) {
      // Built by appending: GCC 12 warns falsely about "literal" + string.
      reading.error = std::string(1, '"')
                          .append(shownValue(positionals[0]))
                          .append("\" is not a drive the checker takes: A: to F:");
      return reading;
    }
    reading.options.request.driveText = *text;
  }
  // Runs last, so a bad drive is reported before a bad option value: "--os= G:" complains about
  // G:.
  reading.error = checkValues(os, dosVersion, sysA, sysB, reading.options);
  return reading;
}

std::string helpText() {
  return "Usage: kelmora-record [OPTIONS] [DRIVE:]\n"
         "       kelmora-record [OPTIONS] --add-to TABLE [DRIVE:]\n"
         "       kelmora-record --identify [--format=tsv] [DRIVE: | PATH]...\n"
         "       kelmora-record --baseline [--sys-a NAME --sys-b NAME] [DRIVE: | PATH]\n"
         "\n"
         "Prints the KELMORA.DAT record of the DOS system in the root directory of DRIVE\n"
         "(A: to F:, as kelmora takes it; the current drive when none is given), to be\n"
         "taken from a system known to be good: the sizes and the date and time stamps of\n"
         "COMMAND.COM and the two system files, as kelmora will compare them, and their\n"
         "total. The line ends in CR LF; no file is written but with --add-to.\n"
         "\n"
         "Options:\n"
         "  --os NAME           operating-system name of the record (default: PC-DOS for\n"
         "                      IBMBIO.COM and IBMDOS.COM, MS-DOS for IO.SYS and MSDOS.SYS)\n"
         "  --dos-version X.YY  DOS version of the record, as KELMORA_DOS_VERSION takes it\n"
         "                      (default: KELMORA_DOS_VERSION when it names a version;\n"
         "                      else the version kelmora takes from the drive, when the\n"
         "                      record of KELMORA.DAT or BUILDS.DAT it chooses matches\n"
         "                      every value; else it must be given)\n"
         "  --sys-a NAME        system file A (the one kelmora looks up first) and\n"
         "  --sys-b NAME        system file B; give both or neither, and --os with them\n"
         "                      (default: the first pair found of IBMBIO.COM and\n"
         "                      IBMDOS.COM, IO.SYS and MSDOS.SYS)\n"
         "  --add-to TABLE      put the record into the table at this host path rather\n"
         "                      than print it: at the top for a version the table lacks;\n"
         "                      in place of the version's record with the same system\n"
         "                      files; else right after the version's only record. It\n"
         "                      refuses when the version's two records are other builds'.\n"
         "                      The previous table is kept as TABLE.bak\n"
         "  --identify          name the known builds whose files the drives hold, by\n"
         "                      kelmora's own comparison with every record of KELMORA.DAT\n"
         "                      and of the catalogue BUILDS.DAT; for a drive that matches\n"
         "                      none, the three nearest records (most sizes, then fewest\n"
         "                      dates and times that differ) and what differs. A PATH\n"
         "                      is a directory or disk image, opened directly\n"
         "  --format=tsv        with --identify: a header, then one tab-separated line per\n"
         "                      drive and record: drive, match or near, source, osName,\n"
         "                      version, and for the size, date and time of each of the\n"
         "                      three files same, differs, skipped (not compared) or\n"
         "                      missing, the value found and the value listed\n"
         "  --baseline          print a baseline of the drive (or PATH, opened directly)\n"
         "                      for kelmora-audit: one line per item, the three files\n"
         "                      (entry and SHA-256 of the content), the boot sector's\n"
         "                      code and parameter block and, on a partitioned disk, the\n"
         "                      master boot record's code and partition table by SHA-256;\n"
         "                      the system files are --sys-a and --sys-b, else the first\n"
         "                      pair found as for a record\n"
         "  -h, --help          show this help and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "Drives are the KELMORA_DRIVE_A ... KELMORA_DRIVE_F settings and the current drive\n"
         "KELMORA_DEFAULT_DRIVE, as for kelmora. Put a record into a table with --add-to:\n"
         "kelmora uses a version's first record and, when that one's system file A is\n"
         "missing, whatever record comes right after it, so a line put in by hand can\n"
         "change the record another build's drives are checked against.\n"
         "\n"
         "Exit status: 0 the record was printed (or added); 1 a file is missing, a value\n"
         "cannot be written as a field, or --add-to found the version's places taken; 2 a\n"
         "usage error, a malformed setting, no version known, or a table --add-to cannot\n"
         "use. With --identify: 0 every drive matched a known build; 1 one matched none;\n"
         "2 a usage or settings error, a drive that cannot be opened, or no record in\n"
         "either table. With --baseline: 0 every item was read; 1 the baseline was\n"
         "printed but says of an item that it is missing or cannot be read; 2 a usage or\n"
         "settings error or a drive that holds no volume.\n"
         "\n" +
         platform::bugReportLines();
}

std::string versionText() { return platform::versionNotice("kelmora-record"); }

}  // namespace kelmora::recorder
