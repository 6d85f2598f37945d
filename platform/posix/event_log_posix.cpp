// Linux keeps no event log of ours: the console's report and its --log file are the record.
#include "platform/event_log.h"

namespace pf {

CEventLog::CEventLog() = default;
CEventLog::~CEventLog() = default;

bool CEventLog::WriteUtf8(EEvent, const std::vector<std::string>&) { return false; }
bool CEventLog::WriteAnsi(EEvent, const std::vector<std::string>&) { return false; }

} // namespace pf
