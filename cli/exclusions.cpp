#include "cli/exclusions.h"

#include "cli/glob.h"

namespace sk::cli {

namespace {

bool AnyMatches(const std::vector<std::string>& patterns, const char* name, const char* path) {
  for (const std::string& pattern : patterns)
    if ((name && GlobMatch(pattern, name)) || (path && GlobMatch(pattern, path)))
      return true;
  return false;
}

} // namespace

bool CExclusions::ExcludeFolder(const char* nameA, const char* pathA) const {
  return AnyMatches(m_folders, nameA, pathA);
}

bool CExclusions::ExcludeFile(const char* nameA, const char* pathA) const { return AnyMatches(m_files, nameA, pathA); }

} // namespace sk::cli
