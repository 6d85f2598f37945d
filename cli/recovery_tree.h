// The walk of the recovery runs: every regular file under a target, reached relative to its
// opened folder (a link is neither followed nor taken for a file), one level at a time, so
// that the folders kept open are those of the path walked and no deeper tree exhausts the stack.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace sk::cli {

struct CTreeFile {
  std::shared_ptr<pf::CFolder> folder;
  std::string name;
  std::string path; // the full path, walk encoding
};

// onFile: false stops the walk. onError: a folder that did not open or list, or a target that
// is not there. A target that is a file is visited alone (its folder opened for it).
void WalkTree(const std::string& root, const std::function<bool(const CTreeFile&)>& onFile,
              const std::function<void(const std::string& path, int32_t sysError)>& onError);

// The path joined with a name, with one separator between them.
std::string JoinPath(const std::string& folder, const std::string& name);
// The folder part of a path with its closing separator ("" for a bare name).
std::string FolderOf(const std::string& path);
// A name compared without case (ASCII), as Windows compares the worm's names.
bool SameNameNoCase(const std::string& a, const char* b);

} // namespace sk::cli
