// Who the immunization service is, as its installer registers it. One place for both
// writers of its registration: the service's own installer (wide texts) and the offline
// immunization of a mounted disk (UTF-8), so the two can never differ.
#pragma once

#define SK_SERVICE_NAME "PelmoraSvc"
#define SK_SERVICE_DESCRIPTION "澜汐(Wanna)勒索病毒免疫服务."
#define SK_SERVICE_GROUP "TDI"
#define SK_INSTALL_FOLDER "sweepkit" // under the Program Files folder

namespace sk::service {

inline constexpr char kNameU8[] = SK_SERVICE_NAME; // also its display name
inline constexpr char kDescriptionU8[] = SK_SERVICE_DESCRIPTION;
inline constexpr char kGroupU8[] = SK_SERVICE_GROUP;
inline constexpr char kInstallFolderU8[] = SK_INSTALL_FOLDER;
#ifdef _WIN32
inline constexpr wchar_t kNameW[] = L"" SK_SERVICE_NAME;
inline constexpr wchar_t kDescriptionW[] = L"" SK_SERVICE_DESCRIPTION;
inline constexpr wchar_t kGroupW[] = L"" SK_SERVICE_GROUP;
inline constexpr wchar_t kInstallFolderW[] = L"\\" SK_INSTALL_FOLDER; // with its leading separator
#endif

} // namespace sk::service
