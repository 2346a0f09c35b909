// Where the threat lists are, and the one cache of what was read from them,
// shared by every feature of one service that looks things up in them.
#pragma once

#include <filesystem>

#include "indicators/threat_list.h"

namespace adbdeck {

struct ThreatListFiles {
  std::filesystem::path folder;  // holds malware/; empty: the working folder
  ThreatListCache cache;

  std::filesystem::path addresses() const { return folder / kAddressListPath; }
  std::filesystem::path digests() const { return folder / kDigestListPath; }
};

}  // namespace adbdeck
