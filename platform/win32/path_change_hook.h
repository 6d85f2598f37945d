// A test's view of the file changes made by name: every call of the platform layer that
// changes an entry by its path (attributes, move, delete, folder creation, copy) is told
// to the hook first, so that a suite can fail when a clean reaches a match that way.
#pragma once

namespace pf {

using PfnPathChange = void (*)(const char* whatA, const char* pathA);
// Null (the default) reports nothing.
void SetPathChangeHook(PfnPathChange pfn);

} // namespace pf
