// SPDX-License-Identifier: GPL-3.0-or-later
// A volume matched against the hash list and the rules: its three system
// files and its boot records, or with --all-files every file it holds.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "audit/volume_report.h"
#include "content/signatures.h"
#include "content/volume.h"

namespace kelmora::audit {

struct VolumeScan {
  std::vector<SignatureMatch> matches;
  std::vector<std::string> notes;  // objects that could not be matched in full
};

// Matches the files found of `files` (or every file, walked, with
// `allFiles`), then the boot sector and, on a partitioned disk, the master
// boot record; each match named by the object it was found in.
VolumeScan scanVolume(content::Volume& volume, const content::Signatures& signatures,
                      const std::array<SystemFile, 3>& files, bool allFiles);

}  // namespace kelmora::audit
