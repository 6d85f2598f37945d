// The --exclude and --exclude-dir patterns, as the walk asks for them: each is matched
// against the entry's name and against its full path.
#pragma once

#include <string>
#include <vector>

#include "removal/scan/run_view.h"

namespace sk::cli {

class CExclusions final : public IWalkFilter {
 public:
  // Patterns in the walk's encoding.
  CExclusions(std::vector<std::string> files, std::vector<std::string> folders)
      : m_files(std::move(files)), m_folders(std::move(folders)) {}
  bool Empty() const { return m_files.empty() && m_folders.empty(); }
  bool ExcludeFolder(const char* nameA, const char* pathA) const override;
  bool ExcludeFile(const char* nameA, const char* pathA) const override;

 private:
  std::vector<std::string> m_files;
  std::vector<std::string> m_folders;
};

} // namespace sk::cli
