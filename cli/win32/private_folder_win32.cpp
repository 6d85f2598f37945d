#include "cli/private_folder.h"

#include "platform/win32/nt_files.h"

namespace sk::cli {

bool FolderIsPrivate(const pf::CFolder& folder, std::string& why) {
  if (pf::OnlyAdministratorsCanChangeFolder(folder))
    return true;
  why = "others than the administrators may change it";
  return false;
}

bool MakePrivateFolderAt(const pf::CFolder& parent, const char* name) {
  return pf::CreatePrivateFolderAt({&parent, name});
}

} // namespace sk::cli
