// A small x64 Windows system disk for the release's rescue test: the machine's, the default
// user's and one profile's hives with worm start-up values beside a program's, a user's
// value with a name outside Latin-1 and one inside it, worm services, and two files that
// carry the signature.
//   sk-make-disk DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/hive/empty_hive.h"
#include "tools/samples/samples.h"

namespace {

using namespace sk::hivefix;

constexpr const char* kRun = "Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kUserRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool MakeHive(const std::string& path, const std::vector<CKey>& keys) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string error = "cannot write an empty hive";
  if (!WriteEmptyHive(path) || !AddKeys(path, keys, error)) {
    std::fprintf(stderr, "sk-make-disk: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const sk::samples::Bytes& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sk-make-disk DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string config = root + "/Windows/System32/config/";
  bool bOk =
      MakeHive(config + "SOFTWARE",
               {{"Microsoft\\Windows NT\\CurrentVersion",
                 {Sz("SystemRoot", "C:\\Windows"), Sz("CurrentVersion", "6.1"), Sz("CurrentBuildNumber", "7601"),
                  Sz("CSDVersion", "Service Pack 1")}},
                {"Microsoft\\Windows\\CurrentVersion",
                 {Sz("ProgramFilesDir", "C:\\Program Files"), Sz("ProgramFilesDir (x86)", "C:\\Program Files (x86)")}},
                {kRun,
                 {Sz("AVServe", "C:\\Windows\\avserve.exe"), Sz("Updater", "C:\\Windows\\mssecsvc.exe -m security"),
                  Sz("QQ音乐", "C:\\Program Files\\QQ\\qq.exe"), Sz("Café", "C:\\Program Files\\Café\\café.exe")}},
                {std::string("Wow6432Node\\") + kRun, {Sz("lsasss.exe", "C:\\x\\lsasss.exe")}},
                {"Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1001",
                 {ExpandSz("ProfileImagePath", "%SystemDrive%\\Users\\bob")}}});
  bOk = bOk &&
        MakeHive(config + "SYSTEM",
                 {{"Select", {DwordValue("Current", 1), DwordValue("Default", 1)}},
                  {"ControlSet001\\Control\\Session Manager\\Environment",
                   {ExpandSz("TEMP", "%SystemRoot%\\TEMP"), Sz("PROCESSOR_ARCHITECTURE", "AMD64")}},
                  {"ControlSet001\\Services\\RpcTftpd", {ExpandSz("ImagePath", "C:\\Windows\\tftpd.exe")}},
                  {"ControlSet001\\Services\\mssecsvc2.0",
                   {ExpandSz("ImagePath", "%SystemRoot%\\mssecsvc.exe -m security")}},
                  {"ControlSet001\\Services\\Spooler", {ExpandSz("ImagePath", "%SystemRoot%\\System32\\spoolsv.exe")}},
                  {"ControlSet001\\Services\\LanmanServer\\Parameters", {DwordValue("Size", 1)}}});
  bOk = bOk && MakeHive(config + "DEFAULT", {{kUserRun, {Sz("SkyNetAV", "C:\\s.exe")}}});
  bOk = bOk && MakeHive(root + "/Users/bob/NTUSER.DAT",
                        {{kUserRun,
                          {ExpandSz("Loader", "%USERPROFILE%\\AppData\\Local\\tasksche.exe /i"),
                           Sz("说明", "C:\\Program Files\\说明\\readme.exe")}}});
  bOk = bOk && WriteFile(root + "/Windows/mssecsvc.exe", sk::samples::MakeSignatureImage(1)) &&
        WriteFile(root + "/Users/bob/AppData/Local/tasksche.exe", sk::samples::MakeSignatureImage(2));
  std::error_code ec;
  for (const char* folder : {"/Windows/SysWOW64", "/Program Files/Common Files", "/Program Files (x86)"})
    bOk = bOk && (std::filesystem::create_directories(root + folder, ec) || !ec);
  return bOk ? 0 : 1;
}
