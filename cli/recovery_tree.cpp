#include "cli/recovery_tree.h"

#include <vector>

#include "removal/scan/run_state.h"

namespace sk::cli {

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty())
    return name;
  const char last = folder.back();
  if (last == pf::kPathSep || last == '/')
    return folder + name;
  return folder + pf::kPathSep + name;
}

std::string FolderOf(const std::string& path) {
  const std::size_t at = path.find_last_of(pf::kPathSep == '/' ? "/" : "\\/");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

bool SameNameNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return i == a.size() && !b[i];
}

namespace {

// The folder and name of a file target.
void SplitFile(const std::string& path, std::string& folder, std::string& name) {
  std::size_t at = path.find_last_of(pf::kPathSep == '/' ? "/" : "\\/");
  if (at == std::string::npos) {
    folder = ".";
    name = path;
    return;
  }
  folder = path.substr(0, at + 1);
  name = path.substr(at + 1);
#ifdef _WIN32
  // "C:\" and "\\?\C:\" keep their separator; the folder's path otherwise needs none.
#else
  if (folder.size() > 1)
    folder.pop_back();
#endif
}

struct CFrame {
  std::shared_ptr<pf::CFolder> folder;
  std::string path;
  std::vector<std::string> children;
  std::size_t next = 0;
};

} // namespace

void WalkTree(const std::string& root, const std::function<bool(const CTreeFile&)>& onFile,
              const std::function<void(const std::string& path, int32_t sysError)>& onError) {
  const pf::EEntryKind kind = pf::TargetKindA(root.c_str());
  if (kind == pf::EEntryKind::kFile) {
    CTreeFile file;
    std::string folder;
    SplitFile(root, folder, file.name);
    file.folder = std::make_shared<pf::CFolder>();
    if (!file.folder->Open(folder.c_str())) {
      onError(root, pf::LastError());
      return;
    }
    file.path = root;
    onFile(file);
    return;
  }
  if (kind != pf::EEntryKind::kFolder) {
    onError(root, pf::LastError());
    return;
  }
  std::vector<CFrame> stack;
  auto list = [&](std::shared_ptr<pf::CFolder> folder, const std::string& path) -> bool {
    CFrame frame;
    frame.folder = std::move(folder);
    frame.path = path;
    pf::CFolderEntry entry;
    while (frame.folder->Next(entry)) {
      if (g_bStop)
        return false;
      const std::string name(entry.name, entry.nLength);
      if (entry.bLink)
        continue;
      if (entry.eKind == pf::EEntryKind::kFolder) {
        frame.children.push_back(name);
      } else if (entry.eKind == pf::EEntryKind::kFile) {
        CTreeFile file{frame.folder, name, JoinPath(path, name)};
        if (!onFile(file))
          return false;
      }
    }
    if (frame.folder->ListError())
      onError(path, frame.folder->ListError());
    stack.push_back(std::move(frame));
    return true;
  };
  auto top = std::make_shared<pf::CFolder>();
  if (!top->Open(root.c_str())) {
    onError(root, pf::LastError());
    return;
  }
  if (!list(std::move(top), root))
    return;
  while (!stack.empty()) {
    CFrame& frame = stack.back();
    if (frame.next == frame.children.size()) {
      stack.pop_back();
      continue;
    }
    const std::string name = frame.children[frame.next++];
    const std::string path = JoinPath(frame.path, name);
    auto child = std::make_shared<pf::CFolder>();
    if (!child->OpenChild(*frame.folder, name.c_str())) {
      const int32_t error = pf::LastError();
      if (!pf::IsCycleError(error))
        onError(path, error);
      continue;
    }
    if (!list(std::move(child), path))
      return;
  }
}

} // namespace sk::cli
