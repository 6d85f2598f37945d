#include "cli/system_steps.h"

namespace sk::cli {

void RunStepsBeforeWalk(CScanRun&, int32_t) {}
IRegistryCleaner* RegistryCleaner(IRunView&) { return nullptr; }
void PrepareProcess() {}

} // namespace sk::cli
