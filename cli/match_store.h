// The matches of the console's first pass, kept so that the clean reaches each of them
// again exactly where it was found: the folder the walk had open (a second descriptor of
// it, shared by the matches of one folder), the name in it, and the identities of the
// entry and of the file whose bytes matched. In scan mode each match is instead made a row,
// hashed here when the report shows hashes, by the worker that found it, from the file it
// has open and outside every lock.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/console_view.h"
#include "platform/platform.h"
#include "removal/scan/scan_run.h"

namespace sk::cli {

struct CMatch {
  CFinding finding; // path and family; the hash in scan mode
  // The folder it was found in, open. Null when no more descriptors are kept: then the
  // folder is opened again by its path and must have the identity it had.
  std::shared_ptr<pf::CFolder> pFolder;
  std::string folderPath; // walk encoding, with its closing separator; empty: `name` is a full path
  pf::CFileId folderId;
  std::string name;
  pf::CFileId entryId, fileId;
  bool bLink = false;
};

class CMatchStore final : public sk::IMatchSink {
 public:
  // bScan: make each match a row (scan mode), hashed when bHashRows (the report shows
  // hashes); otherwise keep them for the clean. nMaxFolders: how many folder descriptors
  // are kept at most.
  CMatchStore(bool bScan, std::size_t nMaxFolders, bool bHashRows = true);

  bool OnMatch(const pf::CPlace& place, const char* fullA, const char* familyA, pf::CStream& file) override;

  // Scan mode: the finding (with its hash, when hashed) that the calling thread reported
  // last, when it is the one of `path`.
  bool TakeRow(const std::string& path, CFinding& out);
  // Clean mode: every match, in the order found.
  std::vector<CMatch> TakeMatches();

 private:
  using Key = std::tuple<uint64_t, uint64_t, std::string>;
  const bool m_bScan;
  const bool m_bHashRows;
  const std::size_t m_nMaxFolders;
  std::mutex m_lock;
  std::set<Key> m_seen;
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<pf::CFolder>> m_folders;
  std::map<std::thread::id, CFinding> m_rows;
  std::vector<CMatch> m_matches;
};

// The clean of every kept match, one after another on the calling thread: reached again,
// checked, examined again, hashed, quarantined when `quarantineDir` is set, cleaned; each
// with its record. Stops before the next change when g_bStop is set or the report can no
// longer be written (what is left is reported as found). `beforeChange`, when set, is told
// of each match right before the clean changes it.
void CleanMatches(std::vector<CMatch>& matches, CConsoleView& view, sk::IRegistryCleaner* pRegistry,
                  const std::string& quarantineDir, const std::function<void(const CMatch&)>& beforeChange = {});

} // namespace sk::cli
