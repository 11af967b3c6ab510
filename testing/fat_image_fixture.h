// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only, for tests of any layer): makes FAT disk images at
// test time with the real tools (mkfs.fat, mtools, sfdisk), with files of
// given names, sizes, stamps and attributes, and lists them with mdir.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/program_run.h"
#include "testing/temp_tree.h"

namespace kelmora::testing {

inline std::uint16_t packedDate(const Stamp& s) {
  return static_cast<std::uint16_t>(((s.year - 1980) << 9) | (s.month << 5) | s.day);
}

inline std::uint16_t packedTime(const Stamp& s) {
  return static_cast<std::uint16_t>((s.hour << 11) | (s.minute << 5) | (s.second / 2));
}

struct ImageFile {
  std::string path;        // inside the image, '/' between parts: "COMMAND.COM", "DOS/SYS.COM"
  std::uint32_t size = 0;  // bytes of a fixed pattern; ignored for a directory
  Stamp stamp;
  std::uint8_t attributes =
      0x20;  // 01h read-only, 02h hidden, 04h system, 10h directory, 20h archive
};

struct VolumeOptions {
  int fatBits = 12;                         // 12, 16 or 32
  std::uint64_t sizeKiB = 1440;             // size of the file system
  std::string label;                        // volume label; empty for none
  std::vector<std::string> extraArguments;  // more mkfs.fat options, e.g. {"-s", "1"}
};

// Runs a tool (argv[0] looked up on PATH plus /usr/sbin and /sbin) with
// LC_ALL=C and without any mtools configuration, through runProgram. "" on
// success, else the command and its output. The output (stdout, then stderr)
// goes to `output` when given; standard input is the bytes of the file
// `input`, or none.
inline std::string runTool(const std::vector<std::string>& argv, std::string* output = nullptr,
                           const std::string& input = "") {
  const char* inherited = std::getenv("PATH");
  const std::string path =
      (inherited != nullptr ? std::string(inherited) : std::string("/usr/bin:/bin")) +
      ":/usr/sbin:/sbin";
  std::string command;
  for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
  // The tool's full path: the child is started by path, not looked up.
  std::string program = argv.at(0);
  if (program.find('/') == std::string::npos) {
    std::string rest = path;
    while (!rest.empty()) {
      const std::string dir = rest.substr(0, rest.find(':'));
      rest = rest.find(':') == std::string::npos ? "" : rest.substr(rest.find(':') + 1);
      if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
        program = dir + "/" + program;
        break;
      }
    }
  }
  if (program.find('/') == std::string::npos) {
    return command + ": cannot run " + argv[0] +
           "; bash scripts/test.sh installs dosfstools, mtools and fdisk";
  }
  const ProgramRun run = runProgram(
      program, std::vector<std::string>(argv.begin() + 1, argv.end()),
      {{"PATH", path}, {"LC_ALL", "C"}, {"MTOOLSRC", "/dev/null"}, {"MTOOLS_SKIP_CHECK", "1"}},
      input.empty() ? std::string() : readFile(input), {});
  const std::string text = run.out + run.err;
  if (output != nullptr) *output = text;
  if (run.status != 0) return command + " failed:\n" + text;
  return "";
}

namespace detail {

// mattrib arguments that set the read-only, hidden, system and archive bits.
inline void addAttributeFlags(std::uint8_t attributes, std::vector<std::string>& args) {
  const std::pair<std::uint8_t, char> flags[] = {
      {0x01, 'r'}, {0x02, 'h'}, {0x04, 's'}, {0x20, 'a'}};
  for (const auto& [bit, letter] : flags) {
    args.push_back(std::string((attributes & bit) != 0 ? "+" : "-") + letter);
  }
}

}  // namespace detail

// Copies files and makes directories into an existing image, in order (a
// directory before what it holds). `image` is a path, or "PATH@@OFFSET" with a
// byte offset for a volume inside a partitioned image.
inline std::string addFiles(const std::string& image, const std::vector<ImageFile>& files) {
  const TempTree temp;
  int counter = 0;
  for (const ImageFile& file : files) {
    std::filesystem::path staging = std::filesystem::path(temp.root()) / std::to_string(counter++);
    std::filesystem::create_directory(staging);
    std::string target = "::/" + file.path;
    std::string error;
    if ((file.attributes & 0x10) != 0) {
      std::string name = file.path.substr(file.path.rfind('/') + 1);
      std::string parent = "::/" + file.path.substr(0, file.path.size() - name.size());
      std::filesystem::path host = staging / name;
      std::filesystem::create_directory(host);
      if (!setModified(host.string(), utc(file.stamp))) return "cannot stamp " + host.string();
      error = runTool({"mcopy", "-s", "-m", "-i", image, host.string(), parent});
    } else {
      std::filesystem::path host = staging / "data";
      {
        std::ofstream out(host, std::ios::binary);
        for (std::uint32_t i = 0; i < file.size; ++i) out.put(static_cast<char>(i % 251));
        if (!out) return "cannot write " + host.string();
      }
      if (!setModified(host.string(), utc(file.stamp))) return "cannot stamp " + host.string();
      error = runTool({"mcopy", "-m", "-i", image, host.string(), target});
    }
    if (!error.empty()) return error;
    std::vector<std::string> attrib = {"mattrib", "-i", image};
    detail::addAttributeFlags(file.attributes, attrib);
    attrib.push_back(target);
    if (error = runTool(attrib); !error.empty()) return error;
  }
  return "";
}

// mkfs.fat arguments for a volume with the fixed volume id 12345678.
inline std::vector<std::string> mkfsArguments(const VolumeOptions& options) {
  std::vector<std::string> args = {"mkfs.fat", "-i", "12345678", "-F",
                                   std::to_string(options.fatBits)};
  if (!options.label.empty()) args.insert(args.end(), {"-n", options.label});
  args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
  return args;
}

// A whole-disk image holding one FAT volume, made anew.
inline std::string makeVolumeImage(const std::string& path, const VolumeOptions& options,
                                   const std::vector<ImageFile>& files) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::vector<std::string> args = mkfsArguments(options);
  args.insert(args.end(), {"-C", path, std::to_string(options.sizeKiB)});
  if (std::string error = runTool(args); !error.empty()) return error;
  return addFiles(path, files);
}

// A 1.44 MB FAT12 floppy image with the given files.
inline std::string makeFloppyImage(const std::string& path, const std::vector<ImageFile>& files,
                                   const std::string& label = "") {
  VolumeOptions options;
  options.label = label;
  return makeVolumeImage(path, options, files);
}

// A sparse image of `sizeMiB` with an MBR (disk id 12345678h) written by sfdisk from `script`
// (sfdisk's input, e.g. "start=2048, size=20480, type=6\n"), made anew.
inline std::string makePartitionedImage(const std::string& path, std::uint64_t sizeMiB,
                                        const std::string& script) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  {
    std::ofstream out(path, std::ios::binary);
    if (!out) return "cannot create " + path;
  }
  std::filesystem::resize_file(path, sizeMiB * 1024 * 1024, ignored);
  if (ignored) return "cannot size " + path;
  std::string scriptPath = path + ".sfdisk";
  {
    std::ofstream out(scriptPath);
    out << "label: dos\nlabel-id: 0x12345678\n" << script;
  }
  std::string error =
      runTool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", path}, nullptr, scriptPath);
  std::filesystem::remove(scriptPath, ignored);
  return error;
}

// Formats a volume at `startSector` (512-byte sectors) of an existing image
// and copies the files into it.
inline std::string formatPartition(const std::string& path, std::uint64_t startSector,
                                   const VolumeOptions& options,
                                   const std::vector<ImageFile>& files) {
  std::vector<std::string> args = mkfsArguments(options);
  args.insert(args.end(),
              {"--offset=" + std::to_string(startSector), path, std::to_string(options.sizeKiB)});
  if (std::string error = runTool(args); !error.empty()) return error;
  return addFiles(path + "@@" + std::to_string(startSector * 512), files);
}

// One line of an mdir listing.
struct ListedEntry {
  std::string name;  // "NAME.EXT" as in the directory
  bool directory = false;
  std::uint32_t size = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// What `mdir -a` lists for a directory of the image ("" for the root, else
// "DOS/SUB"), hidden and system entries included; mdir shows no seconds.
inline std::string listDirectory(const std::string& image, const std::string& directory,
                                 std::vector<ListedEntry>& listed) {
  std::string output;
  if (std::string error = runTool({"mdir", "-a", "-i", image, "::/" + directory}, &output);
      !error.empty()) {
    return error;
  }
  listed.clear();
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string text = output.substr(start, end - start);
    start = end + 1;
    // "NAME     EXT      size YYYY-MM-DD  HH:MM" or "<DIR>" in place of the size.
    if (text.size() < 13 || text[8] != ' ') continue;
    char sizeText[16] = {};
    ListedEntry entry;
    if (std::sscanf(text.c_str() + 12, " %15s %4d-%2d-%2d %2d:%2d", sizeText, &entry.year,
                    &entry.month, &entry.day, &entry.hour, &entry.minute) != 6) {
      continue;
    }
    std::string base = text.substr(0, 8), extension = text.substr(9, 3);
    base.erase(base.find_last_not_of(' ') + 1);
    extension.erase(extension.find_last_not_of(' ') + 1);
    entry.name = extension.empty() ? base : base + "." + extension;
    entry.directory = std::string(sizeText) == "<DIR>";
    entry.size =
        entry.directory ? 0 : static_cast<std::uint32_t>(std::strtoul(sizeText, nullptr, 10));
    listed.push_back(entry);
  }
  return "";
}

// A FAT16 image made by mkfs.fat, its root then grown to 65,520 entries (more
// than mkfs.fat makes) by patching the boot sector: the files first (copied by
// mtools), then an entry "A" marked as a directory whose first cluster is 0,
// so that it names the root again (A\A\...\NAME is the root's NAME), then
// ordinary empty files "F0000002" on to the last entry, so that every listing
// of the root reads and parses the whole 2 MiB.
inline std::string makeSelfNamingRootImage(const std::string& path,
                                           const std::vector<ImageFile>& files) {
  VolumeOptions options;
  options.fatBits = 16;
  options.sizeKiB = 16 * 1024;
  options.extraArguments = {"-s", "4"};
  if (std::string error = makeVolumeImage(path, options, files); !error.empty()) return error;
  std::fstream image(path, std::ios::binary | std::ios::in | std::ios::out);
  unsigned char boot[512] = {};
  if (!image.read(reinterpret_cast<char*>(boot), sizeof boot)) return "cannot read " + path;
  const auto le16 = [&](int at) {
    return static_cast<std::uint32_t>(boot[at] | (boot[at + 1] << 8));
  };
  if (le16(11) != 512) return "mkfs.fat made sectors of " + std::to_string(le16(11));
  constexpr std::uint32_t rootEntries = 65520;
  const char count[2] = {static_cast<char>(rootEntries & 0xFF),
                         static_cast<char>(rootEntries >> 8)};
  image.seekp(17);
  image.write(count, sizeof count);
  const std::uint64_t rootStart = static_cast<std::uint64_t>(le16(14) + boot[16] * le16(22)) * 512;
  std::string entries;
  for (std::uint32_t index = static_cast<std::uint32_t>(files.size()); index < rootEntries;
       ++index) {
    char entry[32] = {};
    if (index == files.size()) {
      std::memcpy(entry, "A          ", 11);
      entry[11] = 0x10;
    } else {
      std::snprintf(entry, 12, "F%07u   ", index);
      entry[11] = 0x20;
    }
    entries.append(entry, sizeof entry);
  }
  image.seekp(static_cast<std::streamoff>(rootStart + 32 * files.size()));
  if (!image.write(entries.data(), static_cast<std::streamsize>(entries.size()))) {
    return "cannot patch " + path;
  }
  return "";
}

}  // namespace kelmora::testing
