// Linux has no file-system redirection: the walk's thread needs nothing.
#include "platform/walk_thread.h"

namespace pf {

CWalkThreadScope::CWalkThreadScope() = default;
CWalkThreadScope::~CWalkThreadScope() = default;
CSystemFilesScope::CSystemFilesScope() = default;
CSystemFilesScope::~CSystemFilesScope() = default;
bool IsWow64() { return false; }

} // namespace pf
