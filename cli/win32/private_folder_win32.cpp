#include "cli/private_folder.h"

namespace sk::cli {

bool FolderIsPrivate(const pf::CFolder&, std::string&) { return true; }

bool MakePrivateFolderAt(const pf::CFolder& parent, const char* name) { return pf::CreateDirectoryAt({&parent, name}); }

} // namespace sk::cli
