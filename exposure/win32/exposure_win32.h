// The live readers of the MS17-010 / SMBv1 exposure decision (exposure.h): the system's version, the
// version of System32\drivers\srv.sys, the SMBv1 server's setting and the kill-switch
// mutex; and the write of that setting for --harden. Nothing here decides.
#pragma once

#include <cstdint>
#include <string>

#include "exposure/exposure.h"

namespace sk::exposure::live {

// RtlGetVersion (looked up in ntdll), else GetVersionExW.
COsVersion ReadOsVersion();
// The file version of the real System32\drivers\srv.sys: a 32-bit program on 64-bit
// Windows reads it with the file system's redirection off.
CSrvSys ReadSrvSys();
// SMB1 (Vista and later) or SmbDeviceEnabled (XP/2003, `bXpFamily`) below
// HKLM\SYSTEM\CurrentControlSet.
CDword ReadServerSetting(bool bXpFamily);
// Whether Global\MsWinZonesCacheCounterMutexW exists.
EKillSwitch ReadKillSwitch(std::string& reason);
// All of it.
CExposure ReadExposure();

// The key of the setting, as the record names it ("HKLM\SYSTEM\CurrentControlSet\...").
std::string SettingKeyText(bool bXpFamily);
// Writes the setting as REG_DWORD 0 (the Parameters key made when its service is there)
// and reads it back. False with the system's error code; `what` says which step failed.
bool WriteSettingOff(bool bXpFamily, uint32_t& sysError, std::string& what);

} // namespace sk::exposure::live
